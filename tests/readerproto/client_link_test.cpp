// The one client link against a scripted reader on a loopback port: what it sends, what it
// takes as a reply, and what it refuses.
#include "readerproto/client_link.h"

#include "cardlink/connect.h"
#include "readerproto/client_frames.h"
#include "tests/support/fake_card.h"
#include "tests/support/reader_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using readerproto::ClientOutcome;
using testsupport::Bytes;
using testsupport::FakeCard;
using testsupport::hex;
using testsupport::ReplyPiece;
using testsupport::Step;
using Clock = std::chrono::steady_clock;

Bytes text(std::string_view characters) { return Bytes(characters.begin(), characters.end()); }

const Bytes kSelect = hex("00 A4 00 00 02 3F 00");

class ClientLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::start_network();
        ASSERT_TRUE(reader_.start());
        platform::Socket socket = platform::open_tcp_socket();
        auto connected = cardlink::connect_with_timeout(socket.handle(), reader_.endpoint(), 2s);
        ASSERT_TRUE(connected && connected.value() == cardlink::ConnectProgress::Connected);
        link_.attach(std::move(socket));
        ASSERT_TRUE(reader_.wait_open(1));
    }

    readerproto::ClientReply transmit(const Bytes& apdu, std::chrono::milliseconds bound = 5s) {
        reply_.fill(0);
        return link_.transmit(apdu, reply_, bound);
    }
    Bytes reply(const readerproto::ClientReply& answer) const {
        return Bytes(reply_.begin(), reply_.begin() + static_cast<long>(answer.length));
    }

    FakeCard reader_;
    readerproto::ClientLink link_;
    std::array<std::uint8_t, readerproto::kLongestReplyData> reply_{};
};

TEST_F(ClientLinkTest, AnswersRefusalsAndDamagedFrames) {
    reader_.expect(text(testsupport::kWorkedRequest), text(testsupport::kWorkedReply));
    reader_.expect(text(testsupport::kWorkedRequest), text(testsupport::kFailedReply));
    auto answered = transmit(kSelect);
    ASSERT_EQ(answered.outcome, ClientOutcome::Answered);
    EXPECT_EQ(reply(answered), hex("90 00"));
    EXPECT_EQ(transmit(kSelect).outcome, ClientOutcome::Refused);
    EXPECT_TRUE(link_.is_open());  // a refusal is a whole frame: the link stays

    reader_.expect(text(testsupport::kWorkedRequest), text("6003009000F4\x03"));  // wrong check byte
    EXPECT_EQ(transmit(kSelect).outcome, ClientOutcome::Failed);
    EXPECT_FALSE(link_.is_open());
    EXPECT_EQ(reader_.steps_left(), 0u);
    EXPECT_TRUE(reader_.failures().empty());
}

TEST_F(ClientLinkTest, ACommandTooLongForAFrameIsRefusedWithoutTouchingTheLink) {
    Bytes longest(readerproto::kLongestApdu, 0x11);
    EXPECT_EQ(transmit(Bytes(readerproto::kLongestApdu + 1, 0x11)).outcome, ClientOutcome::TooLong);
    EXPECT_TRUE(link_.is_open());
    reader_.set_responder([](const Bytes&) { return text(testsupport::kWorkedReply); });
    EXPECT_EQ(transmit(longest).outcome, ClientOutcome::Answered);
    EXPECT_EQ(reader_.commands().size(), 1u);
}

TEST_F(ClientLinkTest, AFrameAlreadyWaitingIsNeverTakenForTheNextReply) {
    // A reader that answers every request twice.
    reader_.set_responder([](const Bytes&) { return text(testsupport::kWorkedReply + testsupport::kFailedReply); });
    EXPECT_EQ(transmit(kSelect).outcome, ClientOutcome::Answered);
    ASSERT_TRUE(reader_.wait_commands(1));
    EXPECT_EQ(transmit(kSelect).outcome, ClientOutcome::Stale);
    EXPECT_FALSE(link_.is_open());
    EXPECT_EQ(reader_.commands().size(), 1u);  // the second command never went
}

TEST_F(ClientLinkTest, TheBoundCoversTheWholeReplyNotEachPiece) {
    std::vector<ReplyPiece> trickle;
    for (char character : testsupport::kWorkedReply)
        trickle.push_back({Bytes{static_cast<std::uint8_t>(character)}, 150ms});
    reader_.expect(Step{text(testsupport::kWorkedRequest), trickle});
    const auto start = Clock::now();
    EXPECT_EQ(transmit(kSelect, 500ms).outcome, ClientOutcome::TimedOut);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 1500ms);  // the whole frame would take 1950 ms
    EXPECT_FALSE(link_.is_open());
}

TEST_F(ClientLinkTest, AReplySplitAnywhereIsReadWhole) {
    const std::string frame = "60050001029000F6\x03";
    for (std::size_t cut : {1u, 5u, 6u, 7u, 16u}) {
        reader_.expect(
            Step{text("6006DA00B00000020E\x03"), {{text(frame.substr(0, cut)), 0ms}, {text(frame.substr(cut)), 20ms}}});
        auto answered = transmit(hex("00 B0 00 00 02"));
        ASSERT_EQ(answered.outcome, ClientOutcome::Answered) << cut;
        EXPECT_EQ(reply(answered), hex("01 02 90 00")) << cut;
    }
    EXPECT_TRUE(reader_.failures().empty());
}

}  // namespace
