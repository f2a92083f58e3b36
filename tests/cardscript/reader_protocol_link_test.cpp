// cardscript's link through a network reader, against a scripted reader on a loopback port,
// with the script runner cardscript uses.
#include "cardscript/reader_protocol_link.h"

#include "script/output.h"
#include "script/script_runner.h"
#include "tests/support/fake_card.h"
#include "tests/support/reader_frames.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

Bytes text(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

class ThroughReader : public ::testing::Test {
protected:
    void SetUp() override {
        platform::start_network();
        ASSERT_TRUE(reader_.start());
        link_ = std::make_unique<cardscript::ReaderProtocolLink>(reader_.endpoint());
        ASSERT_TRUE(link_->connect(2s));
    }

    // Runs the script and returns what it printed.
    std::string run(const std::string& script, script::ScriptResult& result) {
        std::string path = folder_.write("script.txt", script);
        std::unique_ptr<std::FILE, decltype(&std::fclose)> output(std::tmpfile(), &std::fclose);
        script::StreamOutput console(output.get());
        result = script::run_script(console, *link_, nullptr, "", path.c_str());
        std::fflush(output.get());
        std::rewind(output.get());
        std::string shown;
        for (int c; (c = std::fgetc(output.get())) != EOF;) shown += static_cast<char>(c);
        return shown;
    }

    testsupport::FakeCard reader_;
    testsupport::TemporaryFolder folder_{"cardscript-reader"};
    std::unique_ptr<cardscript::ReaderProtocolLink> link_;  // once the reader listens
};

TEST_F(ThroughReader, ACommandTooLongForTheProtocolIsAFailedCheckAndTheRunGoesOn) {
    reader_.set_responder([](const Bytes&) { return text(testsupport::kWorkedReply); });
    std::string too_long = "00 D6 00 00 FA";  // UPDATE BINARY of 250 bytes: 255 in all
    for (int i = 0; i < 250; ++i) too_long += " AA";
    script::ScriptResult result;
    // Alone, it never goes toward the card: a failed check, not a card that was missed.
    run(too_long + "\n", result);
    EXPECT_EQ(result.checks.failed(), 1);
    EXPECT_FALSE(link_->card_reached());
    EXPECT_FALSE(link_->card_missed());
    EXPECT_TRUE(reader_.commands().empty());

    std::string shown = run(too_long + "\n00 A4 00 00 02 3F 00\n/= 90 00\n", result);

    EXPECT_NE(shown.find("Command of 255 bytes refused: the reader protocol carries at most 254"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Reader busy"), std::string::npos) << shown;
    EXPECT_FALSE(result.exchange_failed);
    EXPECT_EQ(result.checks.failed(), 1);
    EXPECT_EQ(result.checks.passed(), 1);
    ASSERT_FALSE(result.checks.records().empty());
    EXPECT_EQ(result.checks.records()[0].line, 1u);
    EXPECT_TRUE(link_->card_reached());
    EXPECT_EQ(reader_.commands().size(), 1u);  // the long command never went
}

TEST_F(ThroughReader, AReplyWaitingBeforeTheCommandIsNeverTakenForItsReply) {
    // A reader that answers each request twice: the second frame must not pass for the next reply.
    reader_.set_responder([](const Bytes&) { return text(testsupport::kWorkedReply + testsupport::kFailedReply); });
    script::ScriptResult result;
    run("00 A4 00 00 02 3F 00\n/= 90 00\n00 A4 00 00 02 3F 00\n/= 90 00\n", result);
    EXPECT_TRUE(result.exchange_failed);
    EXPECT_EQ(result.checks.passed(), 1);
    EXPECT_EQ(result.checks.failed(), 1);
    EXPECT_EQ(reader_.commands().size(), 1u);

    // The link was rebuilt: the next script starts on a fresh connection.
    reader_.set_responder([](const Bytes&) { return text(testsupport::kWorkedReply); });
    run("00 A4 00 00 02 3F 00\n/= 90 00\n", result);
    EXPECT_FALSE(result.exchange_failed);
    EXPECT_EQ(result.checks.passed(), 1);
    EXPECT_EQ(reader_.accepted_count(), 2u);
}

}  // namespace
