#pragma once
// Test helpers for the network reader: a console whose output is captured in memory,
// scripted console input, temporary script files and a card link over the fake card.

#include "netreader/card_link.h"
#include "netreader/console.h"
#include "tests/support/fake_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace nrtest {

using namespace std::chrono_literals;

// A Console writing into memory; text() may be read while other threads print.
class CapturedConsole {
public:
    CapturedConsole() : file_(open_memstream(&data_, &size_)), console_(std::make_unique<netreader::Console>(file_)) {}
    ~CapturedConsole() {
        console_.reset();
        std::fclose(file_);
        std::free(data_);
    }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    netreader::Console& console() { return *console_; }

    std::string text() {
        std::lock_guard lock(console_->lock());
        std::fflush(file_);
        return std::string(data_, size_);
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
    char* data_ = nullptr;
    std::size_t size_ = 0;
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
    explicit ScriptedInput(std::string text) : text_(std::move(text)) {
        // fmemopen refuses an empty buffer on some C libraries.
        file_ = text_.empty() ? std::fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
        if (file_ == nullptr) ADD_FAILURE() << "cannot make the console input";
    }
    ~ScriptedInput() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::string text_;
    std::FILE* file_;
};

// A private folder for script files, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "netreader-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string write(const std::string& name, std::string_view content) const {
        std::string path = (path_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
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
        ASSERT_TRUE(wait_state(*link, netreader::Ready));
    }
    void TearDown() override {
        if (link) link->stop_card_link();
    }
};

}  // namespace nrtest
