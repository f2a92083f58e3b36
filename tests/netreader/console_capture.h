#pragma once
// Test helpers for the network reader: a console whose output is captured in a file,
// scripted console input and a card link over the fake card.

#include "netreader/supervised_card_link.h"
#include "netreader/console.h"
#include "tests/support/captured_file.h"
#include "tests/support/fake_card.h"
#include "tests/support/output_order.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace nrtest {

using namespace std::chrono_literals;

// A Console writing into a file of its own; text() may be read while other threads print.
class CapturedConsole {
public:
    CapturedConsole() : console_(std::make_unique<netreader::Console>(file_.file())) {}
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    netreader::Console& console() { return *console_; }

    std::string text() {
        std::lock_guard lock(console_->lock());
        std::fflush(file_.file());
        return file_.text();
    }

    bool wait_for(std::string_view wanted, std::chrono::milliseconds timeout = testsupport::kGenerousWait) {
        return testsupport::wait_until([&] { return text().find(wanted) != std::string::npos; }, timeout);
    }

private:
    testsupport::CapturedFile file_;  // outlives the console, which writes into it
    std::unique_ptr<netreader::Console> console_;
};

using testsupport::count_of;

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

inline netreader::CardLinkSettings quick_settings(const platform::Ipv4Endpoint& emulator) {
    netreader::CardLinkSettings settings;
    settings.emulator = emulator;
    settings.pass_pause = 10ms;
    settings.connect_wait_ms = 500;
    settings.stop_pause = 0ms;
    return settings;
}

inline bool wait_state(const netreader::CardLink& link, netreader::LinkState wanted,
                       std::chrono::milliseconds timeout = testsupport::kGenerousWait) {
    return testsupport::wait_until([&] { return link.state() == wanted; }, timeout);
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
