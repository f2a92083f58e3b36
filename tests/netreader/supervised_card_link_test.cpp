/*
 * Drives a CardLink against a fake card on a local port, through coming up, losing the card, being
 * rebuilt, exchanging commands and stopping. A test calls start_card_link, then
 * start_supervisor_thread, waits for the state it needs and ends with stop_card_link. The link
 * works alongside the test's own thread, so the tests wait on its state, the console text or the
 * card's counts before they compare anything. A start-up callback runs each time the link comes
 * up, and the tests use it to run a script, count the link-ups or hold the link back.
 */
#include "netreader/supervised_card_link.h"
#include "script/script_runner.h"
#include "tests/netreader/console_capture.h"
#include "tests/support/unused_port.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;
using netreader::CardLink;
using nrtest::count_of;
using nrtest::wait_state;
using testsupport::Bytes;
using testsupport::hex;

// Printed once for each absence of the card, however many connection tries fail meanwhile.
constexpr std::string_view kInsert = "\nInsert a card in the reader\n";
// Printed each time the link comes up, ahead of whatever the start-up step writes.
constexpr std::string_view kInserted = "Smartcard inserted...\n\nReader>";

using testsupport::UnusedPort;
using testsupport::wait_until;

TEST(CardLinkSupervisor, AnnouncesAnAbsentCardOnceThenRunsTheStartUpScriptWhenItComes) {
    nrtest::CapturedConsole out;
    testsupport::TemporaryFolder folder{"netreader"};
    std::string script = folder.write("start.txt", "00 B0 00 00 02\n");
    // Keeps the port without a listener until release(), so tries fail at first and the fake card
    // can then open on the same number.
    UnusedPort port;
    // The console and the script path are declared before the link, so they outlive it and the
    // callback that uses them.
    CardLink link(
        out.console(), [&](CardLink& up) { script::run_script(up.console(), up, nullptr, "", script.c_str()); },
        nrtest::quick_settings(platform::loopback(port.number)));
    link.start_card_link();
    // Read before the supervisor thread starts, because from then on the state can change at any
    // moment.
    EXPECT_EQ(link.state(), netreader::LinkState::Starting);
    link.start_supervisor_thread();

    ASSERT_TRUE(wait_state(link, netreader::LinkState::WaitingForCard));
    std::this_thread::sleep_for(200ms);  // many silent retries
    EXPECT_EQ(out.text(), kInsert);

    port.release();
    testsupport::FakeCard card(port.number);
    // Set before start(), since the link may connect and send its first command as soon as the
    // card listens.
    card.set_responder(testsupport::memory_card_reply);
    ASSERT_TRUE(card.start());
    // The text is compared whole below, so wait both for the script's last line and for the link
    // to be done with its start-up step.
    ASSERT_TRUE(out.wait_for("End of script"));
    ASSERT_TRUE(wait_state(link, netreader::LinkState::Ready));
    EXPECT_EQ(out.text(), std::string(kInsert) + std::string(kInserted) + "\r\nLoading script " + script +
                              " ...OK \r\n\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\n\r\nEnd of script\r\n");
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00 B0 00 00 02")});

    link.stop_card_link();
    EXPECT_EQ(link.state(), netreader::LinkState::Stopped);
    EXPECT_FALSE(link.has_socket());
}

TEST(CardLinkSupervisor, MissingStartUpScriptLeavesTheLinkReady) {
    nrtest::CapturedConsole out;
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    CardLink link(
        out.console(),
        [](CardLink& up) { script::run_script(up.console(), up, nullptr, "", "no-such-simuscript.txt"); },
        nrtest::quick_settings(card.endpoint()));
    link.start_card_link();
    link.start_supervisor_thread();
    ASSERT_TRUE(wait_state(link, netreader::LinkState::Ready));
    ASSERT_TRUE(out.wait_for("File not found"));
    // The card answers from the start, so the text has no request to insert one.
    EXPECT_EQ(out.text(), std::string(kInserted) + "\r\nLoading script no-such-simuscript.txt ...\r\nFile not found");
    link.stop_card_link();
}

// Idle link troubles that must make the supervisor rebuild the link and run the
// start-up step again, without a word of its own.
class LinkLoss : public ::testing::Test {
protected:
    // The link is declared last and so destroyed first, while the console, the card and the
    // counter it uses still exist.
    nrtest::CapturedConsole out;
    testsupport::FakeCard card;  // comes back on the same port after a stop
    // Runs of the start-up step: 1 after SetUp, 2 once the link has been rebuilt.
    std::atomic<int> link_ups{0};
    std::unique_ptr<CardLink> link;

    void SetUp() override {
        card.set_responder(testsupport::memory_card_reply);
        ASSERT_TRUE(card.start());
        link = std::make_unique<CardLink>(
            out.console(), [this](CardLink&) { ++link_ups; }, nrtest::quick_settings(card.endpoint()));
        link->start_card_link();
        link->start_supervisor_thread();
        ASSERT_TRUE(wait_state(*link, netreader::LinkState::Ready));
        // Ready is the link's own view. The card must have the connection open too, or a test
        // could drop or write to connections before there is one.
        ASSERT_TRUE(card.wait_open(1));
    }
    void TearDown() override { link->stop_card_link(); }

    // The counts include the first link from SetUp, so 2 stands for one rebuild. The card goes on
    // listening throughout, so the console shows a second insertion but no request to insert a
    // card.
    void expect_rebuilt() {
        ASSERT_TRUE(card.wait_accepted(2));
        ASSERT_TRUE(wait_until([this] { return link_ups == 2; }));
        ASSERT_TRUE(wait_state(*link, netreader::LinkState::Ready));
        EXPECT_EQ(count_of(out.text(), kInserted), 2u);
        EXPECT_EQ(count_of(out.text(), kInsert), 0u);
        EXPECT_TRUE(card.wait_open(1));
    }
};

TEST_F(LinkLoss, EmulatorClosingTheIdleLink) {
    card.drop_connections();
    expect_rebuilt();
}

TEST_F(LinkLoss, BytesNobodyAskedFor) {
    // No command is waiting, so these bytes belong to no reply. Left in the stream they would be
    // read as the start of the next one.
    card.send_unsolicited(hex("3B 00"));
    expect_rebuilt();
}

TEST_F(LinkLoss, SurplusOfAReply) {
    // The command asks for 2 data bytes, so with the 2 status bytes its reply ends after 4. The
    // exchange succeeds with those, and the 4 bytes left over are what costs the link.
    card.expect(hex("00 B0 00 00 02"), hex("01 02 90 00 03 04 90 00"));
    std::array<std::uint8_t, 300> buffer{0x00, 0xB0, 0x00, 0x00, 0x02};
    ASSERT_EQ(link->exchange_apdu(buffer, 5), 4);
    expect_rebuilt();
}

TEST_F(LinkLoss, EmulatorGoneAnnouncesTheCardAgain) {
    card.stop();
    // Takes over the port the card has just left, so that nothing else can listen there and the
    // tries keep failing until release().
    UnusedPort away(card.port());
    ASSERT_TRUE(away.holder.valid());
    ASSERT_TRUE(wait_state(*link, netreader::LinkState::WaitingForCard));
    EXPECT_EQ(count_of(out.text(), kInsert), 1u);
    away.release();
    ASSERT_TRUE(card.start());
    ASSERT_TRUE(wait_until([this] { return link_ups == 2; }));
    EXPECT_EQ(count_of(out.text(), kInsert), 1u);
}

TEST(CardLinkSupervisor, StopWhileTheCardIsAbsentEndsPromptlyWithNoSocket) {
    nrtest::CapturedConsole out;
    UnusedPort port;
    netreader::CardLinkSettings settings = nrtest::quick_settings(platform::loopback(port.number));
    // One connection try and one pause take about 1.1 s at most with these values, so the limit of
    // 5 s below leaves room for a slow machine.
    settings.pass_pause = 100ms;
    settings.connect_wait_ms = 1000;
    CardLink link(out.console(), nullptr, settings);
    link.start_card_link();
    link.start_supervisor_thread();
    ASSERT_TRUE(wait_state(link, netreader::LinkState::WaitingForCard));

    auto begun = std::chrono::steady_clock::now();
    link.stop_card_link();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);  // one connection wait and one pause at most
    EXPECT_EQ(link.state(), netreader::LinkState::Stopped);
    EXPECT_FALSE(link.has_socket());
}

TEST(CardLinkExchange, RefusedUnlessReady) {
    nrtest::CapturedConsole out;
    UnusedPort port;
    CardLink link(out.console(), nullptr, nrtest::quick_settings(platform::loopback(port.number)));
    std::array<std::uint8_t, 300> buffer{0x00, 0xB0, 0x00, 0x00, 0x10};
    EXPECT_EQ(link.exchange_apdu(buffer, 5), -1);  // Stopped

    link.start_card_link();
    link.start_supervisor_thread();
    ASSERT_TRUE(wait_state(link, netreader::LinkState::WaitingForCard));
    EXPECT_EQ(link.exchange_apdu(buffer, 5), -1);
    // The reply would go into the same buffer, so a refused exchange must leave the command in it
    // untouched.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), hex("00 B0 00 00 10"));
    link.stop_card_link();
}

class CardLinkReady : public nrtest::ReadyLink {
protected:
    // The reply overwrites the command in the buffer. The result is the length of the reply in
    // bytes, or -1 if the exchange was refused or failed.
    int exchange(std::array<std::uint8_t, 300>& buffer, const Bytes& command) {
        std::copy(command.begin(), command.end(), buffer.begin());
        int result = link->exchange_apdu(buffer, static_cast<int>(command.size()));
        return result;
    }
};

TEST_F(CardLinkReady, SecondExchangeInFlightIsRefusedAtOnce) {
    // The reply is held back long enough for the second try to come while the first waits,
    // however slowly this thread is scheduled.
    card.expect({hex("00 B0 00 00 02"), {{hex("AB CD"), 2s}}, false});
    std::array<std::uint8_t, 300> first{}, second{};
    auto pending = std::async(std::launch::async, [&] { return exchange(first, hex("00 B0 00 00 02")); });
    // Once the card has the command, the first exchange is surely in flight; without this wait the
    // second could get in first.
    ASSERT_TRUE(card.wait_commands(1));
    EXPECT_EQ(exchange(second, hex("00 A4 04 00")), -1);
    // Two bytes alone make a complete reply, even though the command asks for 2 data bytes besides
    // the status.
    EXPECT_EQ(pending.get(), 2);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 2), hex("AB CD"));
    EXPECT_EQ(link->state(), netreader::LinkState::Ready);
    EXPECT_EQ(card.commands().size(), 1u);
}

TEST_F(CardLinkReady, ReplyCutByTheEmulatorFailsAndLeavesTheLinkToTheSupervisor) {
    // The command asks for 16 data bytes (10 hex), but 3 bytes come and the card then closes the
    // connection. The exchange must report -1, not a reply of 3 bytes.
    card.expect({hex("00 B0 00 00 10"), {{hex("01 02 03"), 0ms}}, true});
    std::array<std::uint8_t, 300> buffer{};
    EXPECT_EQ(exchange(buffer, hex("00 B0 00 00 10")), -1);
    // The supervisor may already be at work on the link, so its exact state is open; Busy alone is
    // ruled out, as it would mean that the failed exchange still holds the link.
    EXPECT_NE(link->state(), netreader::LinkState::Busy);
    ASSERT_TRUE(card.wait_accepted(2));  // found lost and made again
    ASSERT_TRUE(wait_state(*link, netreader::LinkState::Ready));
}

TEST_F(CardLinkReady, StopEndsAnExchangeInFlight) {
    card.expect({hex("00 B0 00 00 02"), {{hex("AB CD"), 3s}}, false});
    std::array<std::uint8_t, 300> buffer{};
    auto pending = std::async(std::launch::async, [&] { return exchange(buffer, hex("00 B0 00 00 02")); });
    // Both waits are needed for the stop to land in the middle: the link is taken, and the command
    // has reached the card.
    ASSERT_TRUE(wait_state(*link, netreader::LinkState::Busy));
    ASSERT_TRUE(card.wait_commands(1));
    auto begun = std::chrono::steady_clock::now();
    link->stop_card_link();
    EXPECT_EQ(pending.get(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2500ms) << "the stop must not wait for the reply";
    EXPECT_EQ(link->state(), netreader::LinkState::Stopped);
    EXPECT_FALSE(link->has_socket());
}

TEST(CardLinkExchange, WaitsForTheStartUpScriptThenRuns) {
    nrtest::CapturedConsole out;
    testsupport::FakeCard card;
    card.set_responder(testsupport::memory_card_reply);
    ASSERT_TRUE(card.start());
    std::atomic<bool> script_over{false};
    // A promise can be set only once, so a second run of the start-up step would throw here.
    std::promise<void> script_begun;
    CardLink link(
        out.console(),
        [&](CardLink&) {
            script_begun.set_value();
            std::this_thread::sleep_for(300ms);
            script_over = true;
        },
        nrtest::quick_settings(card.endpoint()));
    link.start_card_link();
    link.start_supervisor_thread();
    // An exchange tried before the link is up is refused at once, so wait until the start-up step
    // is running.
    script_begun.get_future().wait();

    std::array<std::uint8_t, 300> buffer{0x00, 0xB0, 0x00, 0x00, 0x02};
    // Waits out the rest of the 300 ms instead of returning -1; the 4 bytes are 2 of data and 2 of
    // status.
    EXPECT_EQ(link.exchange_apdu(buffer, 5), 4);
    EXPECT_TRUE(script_over);
    link.stop_card_link();
}

TEST(ConnectWithTimeout, ConnectsToAListenerAndFailsWithoutOne) {
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    platform::Socket socket = platform::open_tcp_socket();
    // 1 stands for connected, and 0, as in the last line of this test, for a try that failed.
    ASSERT_EQ(netreader::connect_with_timeout(socket, card.endpoint(), 1000), 1);
    ASSERT_TRUE(card.wait_accepted(1));
    // Left blocking: a receive waits for data rather than failing at once.
    std::array<std::uint8_t, 2> reply{};
    card.expect(hex("00 B0 00 00"), hex("90 00"));
    ASSERT_TRUE(platform::send_all(socket.handle(), hex("00 B0 00 00")));
    EXPECT_EQ(platform::receive_some(socket.handle(), reply), 2);

    // Needs a socket of its own, as the first one is still connected.
    platform::Socket refused = platform::open_tcp_socket();
    UnusedPort nobody;
    EXPECT_EQ(netreader::connect_with_timeout(refused, platform::loopback(nobody.number), 1000), 0);
}

}  // namespace
