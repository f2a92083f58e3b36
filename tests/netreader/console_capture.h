#pragma once
// Test helpers for the network reader: a console whose output is captured in memory,
// scripted console input, temporary script files and a card link over the fake card.

#include "netreader/card_link.h"
#include "netreader/console.h"
#include "tests/support/fake_card.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace nrtest {

using namespace std::chrono_literals;

// A Console writing into a file of its own; text() may be read while other threads print.
class CapturedConsole {
public:
    CapturedConsole()
        : path_((folder_.path() / "console.txt").string()),
          file_(std::fopen(path_.c_str(), "wb")),
          console_(std::make_unique<netreader::Console>(file_)) {
        if (file_ == nullptr) ADD_FAILURE() << "cannot make the console file";
    }
    ~CapturedConsole() {
        console_.reset();
        if (file_ != nullptr) std::fclose(file_);
    }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    netreader::Console& console() { return *console_; }

    std::string text() {
        std::lock_guard lock(console_->lock());
        std::fflush(file_);
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool wait_for(std::string_view wanted, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text().find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    testsupport::TemporaryFolder folder_{"netreader-console"};
    std::string path_;
    std::FILE* file_;
    std::unique_ptr<netreader::Console> console_;
};

inline std::size_t count_of(const std::string& text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// Console input that reads the given text and then reaches its end.
class ScriptedInput {
public:
    explicit ScriptedInput(const std::string& text)
        : file_(std::fopen(folder_.write("input.txt", text).c_str(), "rb")) {
        if (file_ == nullptr) ADD_FAILURE() << "cannot make the console input";
    }
    ~ScriptedInput() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;
    std::FILE* get() const { return file_; }

private:
    testsupport::TemporaryFolder folder_{"netreader-input"};
    std::FILE* file_;
};

// A private folder for script files, removed at the end.
class TempFolder : public testsupport::TemporaryFolder {
public:
    TempFolder() : TemporaryFolder("netreader") {}
};

inline netreader::CardLinkSettings quick_settings(const platform::Ipv4Endpoint& emulator) {
    netreader::CardLinkSettings settings;
    settings.emulator = emulator;
    settings.pass_pause = 10ms;
    settings.connect_wait_ms = 500;
    settings.stop_pause = 0ms;
    return settings;
}

inline bool wait_state(const netreader::CardLink& link, netreader::LinkState wanted,
                       std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (link.state() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A card link brought up against a fake card that answers like a memory card.
class ReadyLink : public ::testing::Test {
protected:
    CapturedConsole out;
    testsupport::FakeCard card;
    std::unique_ptr<netreader::CardLink> link;

    void SetUp() override {
        card.set_responder(testsupport::memory_card_reply);
        ASSERT_TRUE(card.start());
        link = std::make_unique<netreader::CardLink>(out.console(), nullptr, quick_settings(card.endpoint()));
        link->start_card_link();
        link->start_supervisor_thread();
        ASSERT_TRUE(wait_state(*link, netreader::LinkState::Ready));
    }
    void TearDown() override {
        if (link) link->stop_card_link();
    }
};

}  // namespace nrtest
