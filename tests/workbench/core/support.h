#pragma once
// Fakes of what the windows supply (view, fields, chooser, clock) and a ready card link
// against the scripted fake card.

#include "tests/support/fake_card.h"
#include "tests/support/temporary_folder.h"
#include "workbench/core/clock.h"
#include "platform/result.h"
#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"
#include "workbench/core/script_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wbtest {

class CountingView : public workbench::TextView {
public:
    std::atomic<int> changes{0};
    void text_changed() override { ++changes; }
};

class FakeFields : public workbench::DialogFields {
public:
    std::map<workbench::ControlId, std::string> texts;
    std::map<workbench::ControlId, bool> boxes;
    std::string text(workbench::ControlId id) const override {
        auto found = texts.find(id);
        return found == texts.end() ? std::string() : found->second;
    }
    void set_text(workbench::ControlId id, std::string_view text) override { texts[id] = std::string(text); }
    bool checked(workbench::ControlId id) const override {
        auto found = boxes.find(id);
        return found != boxes.end() && found->second;
    }
    void set_checked(workbench::ControlId id, bool checked) override { boxes[id] = checked; }
};

// Answers each request with the next queued answer (nullopt = cancel) and records it.
class FakeChooser : public workbench::FileChooser {
public:
    std::vector<std::optional<std::string>> answers;
    std::vector<workbench::ChooserRequest> requests;
    std::optional<std::string> choose(const workbench::ChooserRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// Empty when the operation succeeded, else the reason it gives.
inline std::string failure_reason(const platform::Status& status) {
    return status.ok() ? std::string() : status.failure().reason;
}

// Time that moves only when somebody sleeps.
class FakeClock : public workbench::Clock {
public:
    explicit FakeClock(std::chrono::milliseconds start = std::chrono::milliseconds(0)) : now_(start.count()) {}
    std::chrono::milliseconds now() override { return std::chrono::milliseconds(now_.load()); }
    void sleep_for(std::chrono::milliseconds duration) override {
        now_ += duration.count();
        ++sleeps;
    }
    // Time spent elsewhere, such as by a card that takes its time to answer.
    void advance(std::chrono::milliseconds duration) { now_ += duration.count(); }
    std::atomic<int> sleeps{0};

private:
    std::atomic<long long> now_;
};

// The log with a card reader view, and a link brought to Ready against a fake card.
class LinkedFixture : public ::testing::Test {
protected:
    testsupport::FakeCard card;
    std::shared_ptr<workbench::LineStore> log = std::make_shared<workbench::LineStore>();
    CountingView view;
    std::shared_ptr<workbench::ReaderLink> link;

    void SetUp() override {
        ASSERT_TRUE(card.start());
        log->set_reader_view(&view);
        link = std::make_shared<workbench::ReaderLink>(log, card.endpoint());
        link->supervisor_step();
        ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
        ASSERT_TRUE(card.wait_accepted(1));
        log->line_store_reset();
    }
    void TearDown() override {
        link->close();
        log->set_reader_view(nullptr);
    }
    std::string text() const { return log->joined_text(); }
};

}  // namespace wbtest
