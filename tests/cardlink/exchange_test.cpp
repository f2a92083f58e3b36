#include "cardlink/exchange.h"
#include "tests/support/fake_card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using testsupport::Bytes;
using testsupport::hex;
using namespace std::chrono_literals;

// A guard over one connected socket that admits whenever `open` is set, with the status-only
// rule and the deadline a test chooses.
class SocketGuard : public cardlink::ExchangeGuard {
public:
    platform::Socket socket;
    std::atomic<bool> open{true};
    std::atomic<int> admitted{0};
    std::atomic<int> finished{0};
    cardlink::StatusOnlyRule rule = cardlink::StatusOnlyRule::AnyTwoBytes;
    std::optional<std::chrono::steady_clock::time_point> deadline;

    platform::SocketHandle admit() override {
        if (!open) return platform::kNoSocket;
        ++admitted;
        return socket.handle();
    }
    void finish() override { ++finished; }
    cardlink::StatusOnlyRule status_only_rule() const override { return rule; }
    std::optional<std::chrono::steady_clock::time_point> reply_deadline() const override { return deadline; }
};

class ExchangeTest : public ::testing::Test {
protected:
    testsupport::FakeCard card;
    SocketGuard guard;
    // Room for the longest reply used here, 256 data bytes plus two status bytes. It keeps its
    // contents between exchanges of one test.
    std::array<std::uint8_t, 300> buffer{};

    void SetUp() override {
        ASSERT_TRUE(card.start());
        guard.socket = platform::open_tcp_socket();
        ASSERT_TRUE(guard.socket.valid());
        // Anything but an immediate Connected, a connect still in progress included, fails the
        // set-up, and the test body is then not run.
        ASSERT_EQ(platform::start_connect(guard.socket.handle(), card.endpoint()), platform::ConnectStart::Connected);
        ASSERT_TRUE(card.wait_accepted(1));
    }

    int exchange(const Bytes& command, cardlink::ReceiveArea area = cardlink::ReceiveArea::CallerBuffer) {
        std::copy(command.begin(), command.end(), buffer.begin());
        int result = cardlink::exchange_apdu(guard, buffer, static_cast<int>(command.size()), area);
        return result;
    }

    Bytes reply(int length) const { return Bytes(buffer.begin(), buffer.begin() + length); }

    // Reads count bytes still on the link, as a rebuilt link would start afresh.
    void take_left_over(std::size_t count) {
        std::array<std::uint8_t, 64> rest{};
        while (count > 0) {
            ASSERT_EQ(platform::wait_readable(guard.socket.handle(), 5000), platform::WaitResult::Ready);
            long got = platform::receive_some(guard.socket.handle(), std::span(rest).first(count));
            ASSERT_GT(got, 0);
            count -= static_cast<std::size_t>(got);
        }
    }
};

struct LengthCase {
    const char* command;
    int expected;
};

TEST(ExpectedReplyLength, FollowsP3AndTheStatusOnlyRule) {
    const LengthCase cases[] = {
        {"00 B0 00 00 10", 18},
        {"00 C0 00 00 00", 258},
        {"00 B0 00 00 01", 3},
        {"00 B0 00 00 FF", 257},
        {"00 A4 04 00 02 3F 00", 2},
        {"00 D6 00 00 01 AA", 2},
        {"00 B0 00 00", 2},
        {"00", 2},
        {"", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cardlink::expected_reply_length(hex(c.command)), c.expected) << c.command;
    }
}

TEST_F(ExchangeTest, CompleteReplyInOnePiece) {
    Bytes answer = hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 90 00");
    card.expect(hex("00 B0 00 00 10"), answer);
    ASSERT_EQ(exchange(hex("00 B0 00 00 10")), 18);
    EXPECT_EQ(reply(18), answer);
    EXPECT_EQ(guard.finished, 1);
}

// The first two commands expect 258 and 18 bytes, yet two bytes end the exchange instead of
// leaving it waiting for data that will not come.
TEST_F(ExchangeTest, StatusOnlyRepliesEndEarly) {
    card.expect(hex("00 C0 00 00 00"), hex("6C 10"));
    EXPECT_EQ(exchange(hex("00 C0 00 00 00")), 2);
    EXPECT_EQ(reply(2), hex("6C 10"));
    card.expect(hex("00 B0 00 00 10"), hex("6B 00"));
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), 2);
    card.expect(hex("00 A4 04 00 02 3F 00"), hex("90 00"));
    EXPECT_EQ(exchange(hex("00 A4 04 00 02 3F 00")), 2);
    EXPECT_TRUE(card.failures().empty());
}

// P3 of 02 expects four bytes, but the running total reaches two after the second one-byte
// receive, and that alone ends the exchange.
TEST_F(ExchangeTest, ReplyOneByteAtATimeEndsAfterTheSecondByte) {
    std::vector<testsupport::ReplyPiece> pieces;
    // Gaps long enough that each byte is received on its own even on a loaded machine
    // (under Wine a receiving thread may wake tens of milliseconds late).
    for (std::uint8_t b : hex("61 62 63 64")) pieces.push_back({{b}, 100ms});
    card.expect({hex("00 B0 00 00 02"), pieces, false});
    EXPECT_EQ(exchange(hex("00 B0 00 00 02")), 2);
    EXPECT_EQ(reply(2), hex("61 62"));
}

// The 16 bytes sent 100 ms later would complete the expected 18, but the exchange has already
// returned by then.
TEST_F(ExchangeTest, FirstReceiveOfExactlyTwoBytesIsStatusOnly) {
    card.expect({hex("00 B0 00 00 10"), {{hex("01 02"), 0ms}, {Bytes(16, 0xAA), 100ms}}, false});
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), 2);
    EXPECT_EQ(reply(2), hex("01 02"));
}

// The total goes from 1 to 18 without ever being exactly 2, so the status-only rule does not apply
// and the full length is awaited.
TEST_F(ExchangeTest, RunningTotalPassingOverTwoCompletes) {
    Bytes rest(17, 0x55);
    card.expect({hex("00 B0 00 00 10"), {{hex("01"), 0ms}, {rest, 50ms}}, false});
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), 18);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[17], 0x55);
}

// Five of the 18 expected bytes arrive before the link ends. The result is -1 with no partial
// length, and the guard still gets its finish().
TEST_F(ExchangeTest, CloseMidReplyFails) {
    card.expect({hex("00 B0 00 00 10"), {{hex("01 02 03 04 05"), 0ms}}, true});
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), -1);
    EXPECT_EQ(buffer[2], 0x03) << "the caller's buffer holds the partial reply";
    EXPECT_EQ(guard.finished, 1);
}

// The same broken reply as above, but the buffer still holds the command that exchange() put
// there.
TEST_F(ExchangeTest, PrivateAreaLeavesTheBufferUntouchedOnFailure) {
    card.expect({hex("00 B0 00 00 10"), {{hex("01 02 03 04 05"), 0ms}}, true});
    EXPECT_EQ(exchange(hex("00 B0 00 00 10"), cardlink::ReceiveArea::PrivateBuffer), -1);
    EXPECT_EQ(reply(5), hex("00 B0 00 00 10"));
}

// P3 of 00 asks for 256 bytes, so index 255 is the last data byte and 256 is SW1.
TEST_F(ExchangeTest, PrivateAreaCopiesACompleteReply) {
    card.expect(hex("00 B0 00 00 00"), testsupport::memory_card_reply(hex("00 B0 00 00 00")));
    ASSERT_EQ(exchange(hex("00 B0 00 00 00"), cardlink::ReceiveArea::PrivateBuffer), 258);
    EXPECT_EQ(buffer[255], 0xFF);
    EXPECT_EQ(buffer[256], 0x90);
}

// A card that sends more than the reply holds: the surplus must never pass for the next
// command's reply. That exchange sends nothing and fails, and the bytes stay on the link.
TEST_F(ExchangeTest, BytesLeftOverFromAnEarlierReplyFailTheNextExchange) {
    for (auto area : {cardlink::ReceiveArea::CallerBuffer, cardlink::ReceiveArea::PrivateBuffer}) {
        card.reset();
        card.expect(hex("00 B0 00 00 02"), hex("01 02 90 00 03 04 90 00"));
        ASSERT_EQ(exchange(hex("00 B0 00 00 02"), area), 4);
        EXPECT_EQ(reply(4), hex("01 02 90 00"));

        EXPECT_EQ(exchange(hex("00 B0 00 00 02"), area), -1);
        EXPECT_EQ(reply(5), hex("00 B0 00 00 02")) << "nothing received into the buffer";
        EXPECT_EQ(card.commands().size(), 1u) << "nothing sent";
        ASSERT_TRUE(platform::probe_now(guard.socket.handle()).readable) << "left for the supervisor";

        take_left_over(4);
    }
    EXPECT_EQ(guard.finished, guard.admitted);
}

// The same when the surplus comes in a send of its own after a whole reply: the next command
// comes long after that reply, so it gets the look for stale bytes and finds them.
TEST_F(ExchangeTest, SurplusComingAfterAWholeReplyFailsALaterCommand) {
    card.expect({hex("00 B0 00 00 02"), {{hex("01 02 90 00"), 0ms}, {hex("03 04"), 50ms}}, false});
    ASSERT_EQ(exchange(hex("00 B0 00 00 02")), 4);
    ASSERT_EQ(platform::wait_readable(guard.socket.handle(), 5000), platform::WaitResult::Ready);
    EXPECT_EQ(exchange(hex("00 B0 00 00 02")), -1);
    EXPECT_EQ(card.commands().size(), 1u) << "nothing sent";
}

// The kit's own links take two bytes for a whole reply only when a card would send them alone.
TEST_F(ExchangeTest, TwoBytesAloneEndTheReplyOnlyWhenTheRuleSaysSo) {
    struct RuleCase {
        const char* first_two;
        cardlink::StatusOnlyRule rule;
        int length;
    };
    const RuleCase cases[] = {
        {"01 02", cardlink::StatusOnlyRule::AnyTwoBytes, 2},
        {"01 02", cardlink::StatusOnlyRule::StatusWordAlone, 18},
        {"60 00", cardlink::StatusOnlyRule::StatusWordAlone, 18},
        {"A0 00", cardlink::StatusOnlyRule::StatusWordAlone, 18},
        {"6B 00", cardlink::StatusOnlyRule::StatusWordAlone, 2},
        {"61 10", cardlink::StatusOnlyRule::StatusWordAlone, 2},
        {"6F 00", cardlink::StatusOnlyRule::StatusWordAlone, 2},
        {"90 00", cardlink::StatusOnlyRule::StatusWordAlone, 2},
        {"9F 04", cardlink::StatusOnlyRule::StatusWordAlone, 2},
    };
    for (const auto& c : cases) {
        card.reset();
        guard.rule = c.rule;
        Bytes first = hex(c.first_two);
        card.expect({hex("00 B0 00 00 10"), {{first, 0ms}, {Bytes(16, 0xAA), 100ms}}, false});
        ASSERT_EQ(exchange(hex("00 B0 00 00 10")), c.length) << c.first_two;
        EXPECT_EQ(reply(2), first) << c.first_two;
        if (c.length == 2) take_left_over(16);
    }
}

TEST_F(ExchangeTest, TheDeadlineBoundsAReplyThatTrickles) {
    std::vector<testsupport::ReplyPiece> trickle;
    for (std::uint8_t byte : Bytes(18, 0x11)) trickle.push_back({{byte}, 150ms});
    card.expect({hex("00 B0 00 00 10"), trickle, false});
    const auto start = std::chrono::steady_clock::now();
    guard.rule = cardlink::StatusOnlyRule::StatusWordAlone;  // 11 11 is no status word
    guard.deadline = start + 500ms;
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 1500ms);  // the whole reply would take 2.7 s
    EXPECT_EQ(guard.finished, 1);
}

TEST_F(ExchangeTest, RefusalSendsNothingAndTouchesNothing) {
    guard.open = false;
    Bytes command = hex("00 B0 00 00 10");
    EXPECT_EQ(exchange(command), -1);
    EXPECT_EQ(reply(5), command);
    EXPECT_EQ(guard.finished, 0);
    // Gives a command sent by mistake time to reach the card; without the pause the check below
    // could pass too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(card.commands().empty());
}

// The guard is finished once even though there was nothing to send, so the socket had been
// admitted before the failure.
TEST_F(ExchangeTest, EmptyCommandFailsWithoutSending) {
    EXPECT_EQ(exchange({}), -1);
    EXPECT_EQ(guard.finished, 1);
}

TEST_F(ExchangeTest, BufferTooSmallForTheReplyIsRefusedNotOverrun) {
    std::array<std::uint8_t, 8> small{0x00, 0xB0, 0x00, 0x00, 0x00};
    EXPECT_EQ(cardlink::exchange_apdu(guard, small, 5, cardlink::ReceiveArea::CallerBuffer), -1);
}

}  // namespace
