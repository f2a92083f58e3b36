// The driver's entry points as pcscd calls them, against a scripted fake card (raw link)
// and a scripted stand-in for oskaro's reader protocol, on ephemeral ports.
#include "pcsc/card_link.h"
#include "pcsc/reader.h"
#include "tests/support/fake_card.h"
#include "tests/support/reader_frames.h"

extern "C" {
#include <ifdhandler.h>
}

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::FakeCard;
using testsupport::hex;
using testsupport::Step;
using Clock = std::chrono::steady_clock;

// The upper 16 bits number the reader and the lower 16 the slot, so this is reader 1, slot 0.
constexpr DWORD kLun = 0x10000;

struct Transmitted {
    RESPONSECODE code;
    Bytes reply;
};

Transmitted transmit(const Bytes& command, DWORD room = MAX_BUFFER_SIZE) {
    std::array<UCHAR, MAX_BUFFER_SIZE> reply{};
    DWORD length = room;
    SCARD_IO_HEADER send{SCARD_PROTOCOL_T0, 0};
    SCARD_IO_HEADER received{};
    Bytes tx = command;
    RESPONSECODE code =
        IFDHTransmitToICC(kLun, send, tx.data(), static_cast<DWORD>(tx.size()), reply.data(), &length, &received);
    return {code, Bytes(reply.begin(), reply.begin() + length)};
}

// Polls presence as pcscd does until it reports `wanted`, or the bound passes.
bool presence_becomes(RESPONSECODE wanted, std::chrono::milliseconds bound = 5s) {
    auto until = Clock::now() + bound;
    while (Clock::now() < until) {
        // Returns at the first match without polling again, so a test can wait for "not present"
        // and then for "present" without skipping over the short absence between them.
        if (IFDHICCPresence(kLun) == wanted) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class Driver : public ::testing::Test {
protected:
    // Works on its own copy because the entry point wants a writable name. The flag is set after
    // success, so TearDown does not close a channel that was never created.
    void open(const std::string& device_name) {
        std::string name = device_name;
        ASSERT_EQ(IFDHCreateChannelByName(kLun, name.data()), IFD_SUCCESS);
        opened_ = true;
    }
    void open_raw(const std::string& settings = "") {
        // The card must be listening before its port can go into the device name.
        ASSERT_TRUE(card_.start());
        open("raw:127.0.0.1:" + std::to_string(card_.port()) + settings);
    }
    Bytes power_up() {
        std::array<UCHAR, MAX_ATR_SIZE> atr{};
        // Goes in as the room in the array and comes back as the length of the ATR.
        DWORD length = atr.size();
        EXPECT_EQ(IFDHPowerICC(kLun, IFD_POWER_UP, atr.data(), &length), IFD_SUCCESS);
        return Bytes(atr.begin(), atr.begin() + length);
    }
    void TearDown() override {
        if (opened_) {
            EXPECT_EQ(IFDHCloseChannel(kLun), IFD_SUCCESS);
        }
        // The channel is closed before the card stops, and failures are read last so that they
        // cover the whole test. The message is evaluated only if the expectation fails, so front()
        // is not called on an empty list.
        card_.stop();
        EXPECT_TRUE(card_.failures().empty()) << card_.failures().front();
    }

    FakeCard card_;
    bool opened_ = false;
};

TEST_F(Driver, PowerUpGivesTheConfiguredAtrAndCommandsTravelInT0Form) {
    open_raw(";atr=3B021480");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(power_up(), hex("3B 02 14 80"));

    card_.expect(hex("00 B0 00 00 04"), hex("01 02 03 04 90 00"));
    card_.expect(hex("00 A4 04 00 02 3F 00"), hex("61 10"));  // case 4 loses its Le on T=0
    card_.expect(hex("00 C0 00 00 10"), hex("6C 08"));        // status only, though 18 were awaited
    card_.expect(hex("00 84 00 00 00"), hex("6D 00"));        // case 1 gets P3 = 00
    EXPECT_EQ(transmit(hex("00 B0 00 00 04")).reply, hex("01 02 03 04 90 00"));
    EXPECT_EQ(transmit(hex("00 A4 04 00 02 3F 00 00")).reply, hex("61 10"));
    EXPECT_EQ(transmit(hex("00 C0 00 00 10")).reply, hex("6C 08"));
    EXPECT_EQ(transmit(hex("00 84 00 00")).reply, hex("6D 00"));
    EXPECT_EQ(card_.steps_left(), 0u);
    EXPECT_EQ(card_.accepted_count(), 2u);  // the presence test's link, then power-up's own

    std::array<UCHAR, MAX_ATR_SIZE> atr{};
    DWORD length = atr.size();
    EXPECT_EQ(IFDHGetCapabilities(kLun, TAG_IFD_ATR, &length, atr.data()), IFD_SUCCESS);
    EXPECT_EQ(length, 4u);
}

TEST_F(Driver, CommandsTheLinkCannotCarryAreRefusedWithoutSending) {
    open_raw();
    power_up();
    // Extended lengths are reported as not supported and malformed commands as a communication
    // error. The last row announces five data bytes and brings one.
    const std::pair<const char*, RESPONSECODE> rows[] = {
        {"00 B0 00 00 00 01 00", IFD_NOT_SUPPORTED},  // extended length
        {"00 D6 00 00 00 00 01 AA", IFD_NOT_SUPPORTED},
        {"00 A4", IFD_COMMUNICATION_ERROR},
        {"00 D6 00 00 05 AA", IFD_COMMUNICATION_ERROR},
    };
    for (auto [command, code] : rows) {
        Transmitted result = transmit(hex(command));
        EXPECT_EQ(result.code, code) << command;
        EXPECT_TRUE(result.reply.empty()) << command;
    }
    // Eight data bytes and two status bytes come back, ten in all, while the caller offers room
    // for four.
    card_.expect(hex("00 B0 00 00 08"), hex("00 00 00 00 00 00 00 00 90 00"));
    EXPECT_EQ(transmit(hex("00 B0 00 00 08"), 4).code, IFD_ERROR_INSUFFICIENT_BUFFER);
    // This one is the read above; none of the four refused commands may have reached the card.
    EXPECT_EQ(card_.commands().size(), 1u);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);  // the link survived all of it
}

TEST_F(Driver, PresenceFollowsTheEmulator) {
    open_raw();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    power_up();
    ASSERT_TRUE(card_.wait_accepted(2));  // the presence test's link, then power-up's own

    card_.drop_connections();  // the emulator went away and came back between two polls
    ASSERT_TRUE(presence_becomes(IFD_ICC_NOT_PRESENT));
    // It stays gone for a while, however often it is asked: pcscd's power-down on
    // SCardDisconnect asks first, and its polling thread must still see the card gone, or it
    // never sees the fresh one either.
    const auto seen_gone = Clock::now();
    while (Clock::now() - seen_gone < pcsc::kRemovalHold / 2) {
        ASSERT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(presence_becomes(IFD_ICC_PRESENT));  // a fresh card

    std::uint16_t port = card_.port();
    card_.stop();
    ASSERT_TRUE(presence_becomes(IFD_ICC_NOT_PRESENT));
    std::array<UCHAR, MAX_ATR_SIZE> atr{};
    DWORD length = atr.size();
    EXPECT_EQ(IFDHPowerICC(kLun, IFD_POWER_UP, atr.data(), &length), IFD_ERROR_POWER_ACTION);
    EXPECT_EQ(length, 0u);

    FakeCard again(port);
    ASSERT_TRUE(again.start());
    again.set_responder(testsupport::memory_card_reply);
    ASSERT_TRUE(presence_becomes(IFD_ICC_PRESENT));
    power_up();
    EXPECT_EQ(transmit(hex("00 B0 00 00 02")).reply, hex("00 01 90 00"));
}

TEST_F(Driver, PresenceAnswersAtOnceWhileAnExchangeIsInFlightOrNothingListens) {
    open_raw();
    power_up();
    card_.expect(Step{hex("00 B0 00 00 02"), {{hex("AA BB 90 00"), 1500ms}}});
    auto exchange = std::async(std::launch::async, [] { return transmit(hex("00 B0 00 00 02")); });
    ASSERT_TRUE(card_.wait_commands(1));
    auto start = Clock::now();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(exchange.get().reply, hex("AA BB 90 00"));

    card_.stop();
    for (int poll = 0; poll < 5; ++poll) {
        start = Clock::now();
        IFDHICCPresence(kLun);
        EXPECT_LT(Clock::now() - start, pcsc::kConnectWait + 400ms);
    }
}

TEST_F(Driver, ASilentCardTimesOutAndTheLinkIsRebuilt) {
    open_raw();
    power_up();
    card_.expect(Step{hex("00 B0 00 00 02"), {}});  // never answered
    auto start = Clock::now();
    EXPECT_EQ(transmit(hex("00 B0 00 00 02")).code, IFD_RESPONSE_TIMEOUT);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, pcsc::kReplyTimeout);
    EXPECT_LT(waited, pcsc::kReplyTimeout + 2s);

    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);  // the card the application held is gone
    ASSERT_TRUE(presence_becomes(IFD_ICC_PRESENT));
    power_up();
    card_.set_responder(testsupport::memory_card_reply);
    EXPECT_EQ(transmit(hex("00 B0 00 00 01")).reply, hex("00 90 00"));
    EXPECT_GE(card_.accepted_count(), 3u);
}

TEST_F(Driver, DataAndStatusWordWrittenApartAreOneReply) {
    open_raw();
    power_up();
    card_.expect(Step{hex("00 B0 00 00 02"), {{hex("01 02"), 0ms}, {hex("90 00"), 50ms}}});
    card_.expect(hex("00 B0 00 02 02"), hex("03 04 90 00"));
    EXPECT_EQ(transmit(hex("00 B0 00 00 02")).reply, hex("01 02 90 00"));
    EXPECT_EQ(transmit(hex("00 B0 00 02 02")).reply, hex("03 04 90 00"));  // nothing of the first left behind
    EXPECT_EQ(card_.accepted_count(), 1u);                                 // one link throughout
}

TEST_F(Driver, TheReplyTimeoutBoundsAReplyThatTrickles) {
    open_raw();
    power_up();
    std::vector<testsupport::ReplyPiece> trickle;
    for (std::uint8_t byte : Bytes(18, 0x11)) trickle.push_back({{byte}, 400ms});  // 7.2 s in all
    card_.expect(Step{hex("00 B0 00 00 10"), trickle});
    auto start = Clock::now();
    EXPECT_EQ(transmit(hex("00 B0 00 00 10")).code, IFD_RESPONSE_TIMEOUT);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, pcsc::kReplyTimeout);
    EXPECT_LT(waited, pcsc::kReplyTimeout + 2s);
}

TEST_F(Driver, ReaderProtocolCarriesEachApduInAFrame) {
    ASSERT_TRUE(card_.start());
    open("reader:127.0.0.1:" + std::to_string(card_.port()));
    power_up();
    // Frames travel as ASCII hex digits closed by ETX, so the card compares characters and not the
    // bytes they stand for.
    auto text = [](std::string_view characters) { return Bytes(characters.begin(), characters.end()); };
    card_.expect(text(testsupport::kWorkedRequest), text(testsupport::kWorkedReply));
    card_.expect(text("6006DA00B00000020E\x03"), text(testsupport::kFailedReply));  // oskaro has no card
    // The same request as before, now answered. Length 05 counts the status byte and four reply
    // bytes, and 60 ^ 05 ^ 00 ^ 01 ^ 02 ^ 90 ^ 00 gives F6.
    card_.expect(text("6006DA00B00000020E\x03"), text("60050001029000F6\x03"));
    EXPECT_EQ(transmit(hex("00 A4 00 00 02 3F 00")).reply, hex("90 00"));
    Transmitted refused = transmit(hex("00 B0 00 00 02"));
    EXPECT_EQ(refused.code, IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(refused.reply.empty());
    EXPECT_EQ(transmit(hex("00 B0 00 00 02")).reply, hex("01 02 90 00"));
    EXPECT_EQ(card_.steps_left(), 0u);
    EXPECT_EQ(card_.accepted_count(), 1u);  // a refusal by oskaro keeps the link

    card_.expect(text("6006DA00B00000020E\x03"), text("60050001029000F7\x03"));  // damaged check byte
    EXPECT_EQ(transmit(hex("00 B0 00 00 02")).code, IFD_COMMUNICATION_ERROR);
    // Unlike a refusal, a damaged frame costs the link, since the place where the next reply
    // starts is no longer certain.
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
}

TEST_F(Driver, NullLinkAnswersWithoutAnyPeer) {
    open("null:");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(power_up(), hex("3B 00"));
    Transmitted read = transmit(hex("00 B0 00 00 00"));
    // Le = 00 asks for 256 bytes, and the two status bytes make 258. The write below returns its
    // status alone.
    EXPECT_EQ(read.reply.size(), 258u);
    EXPECT_EQ(transmit(hex("00 D6 00 00 01 AA")).reply, hex("90 00"));
}

// Does without the fixture, as no channel gets opened. The failed creation must leave nothing
// behind under this LUN, so the calls after it find no device.
TEST(DriverEntryPoints, BadDeviceNamesAndUnknownLunsAreRefused) {
    char bad[] = "raw:nowhere";
    EXPECT_EQ(IFDHCreateChannelByName(kLun, bad), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(transmit(hex("00 B0 00 00 01")).code, IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(IFDHCloseChannel(kLun), IFD_NO_SUCH_DEVICE);
}

}  // namespace
