// The driver loaded by a real pcscd, used by real PC/SC applications, against the real
// cardemu and oskaro on the fixed ports (the whole executable runs in tests/pcsc/in_private_pcsc).
#include "tests/pcsc/pcscd_harness.h"

#include "platform/socket.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::CardConnection;
using testsupport::ChildProcess;
using testsupport::find_program;
using testsupport::PcscContext;
using testsupport::Pcscd;

constexpr const char* kFriendlyName = "Smartcard Kit Emulator";
// The driver's reply limit plus room for a loaded machine.
constexpr auto kTimeoutBound = 3s + 5s;

// PC/SC clients have to ask for the reader by the name pcscd lists, here "Smartcard Kit Emulator
// 00 00", not by the bare friendly name from the configuration.
const std::string kReader = testsupport::pcsc_reader_name(kFriendlyName);

// Returns only after the ready line was printed or 10 s passed, so that a driver loaded afterwards
// finds port 2020 served. A missing line records a failure but still hands the process back.
std::unique_ptr<ChildProcess> start_cardemu() {
    auto emulator = std::make_unique<ChildProcess>(std::vector<std::string>{CARDEMU_PATH});
    EXPECT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator->output();
    return emulator;
}

// Waits for the exit and not just for the signal to be sent, because the next emulator needs the
// same fixed port. Only the exit in time is checked, not the exit code.
void stop(ChildProcess& process) {
    process.send_signal(SIGTERM);
    EXPECT_TRUE(process.wait_exit(10s)) << process.output();
}

std::unique_ptr<Pcscd> start_pcscd(const std::string& device_name) {
    auto pcscd =
        std::make_unique<Pcscd>(std::vector<testsupport::ReaderEntry>{{kFriendlyName, device_name, KIT_IFD_PATH}});
    EXPECT_TRUE(pcscd->ready());
    return pcscd;
}

// True when `text` shows `later` somewhere after `first`.
bool shows_after(const std::string& text, const std::string& first, const std::string& later) {
    // The second search begins behind the end of `first`, so an earlier `later` does not count.
    // With "CA FE", the copy in the echoed write command is passed over and only the bytes printed
    // after the read command satisfy the check.
    std::size_t at = text.find(first);
    return at != std::string::npos && text.find(later, at + first.size()) != std::string::npos;
}

// Runs a PC/SC tool to its end and returns everything it printed.
std::string run_tool(std::vector<std::string> arguments) {
    std::string program = find_program(arguments[0]);
    if (program.empty()) {
        ADD_FAILURE() << arguments[0] << " is not installed";
        // The empty text makes the callers' searches fail too, without a process being started.
        return {};
    }
    arguments[0] = program;
    ChildProcess tool(arguments);
    // A tool that reads standard input then meets its end instead of waiting for input until the
    // bound.
    tool.close_stdin();
    // Both a nonzero exit code and a tool still running after 60 s fail here. The output is
    // returned either way, so the caller's own checks still run.
    EXPECT_EQ(tool.wait_exit(60s), 0) << tool.output();
    return tool.output();
}

// Gives each test its own emulator, hence a card without the writes of the test before. Locals of
// a test body are destroyed before `emulator_`, so pcscd is stopped while the emulator object
// still exists.
class PcscdDriver : public ::testing::Test {
protected:
    void SetUp() override {
        platform::start_network();
        emulator_ = start_cardemu();
    }
    std::unique_ptr<ChildProcess> emulator_;
};

TEST_F(PcscdDriver, AnApplicationWritesAndReadsTheCardBack) {
    auto pcscd = start_pcscd("raw:127.0.0.1:2020");
    PcscContext context;
    ASSERT_EQ(context.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(context.readers(), std::vector<std::string>{kReader});
    // A listed reader does not yet mean a detected card, and connecting needs the card, so the
    // test stops here if it never shows up.
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));

    CardConnection card(context, kReader);
    ASSERT_EQ(card.result(), SCARD_S_SUCCESS);
    testsupport::CardStatus status = card.status();
    EXPECT_EQ(status.result, SCARD_S_SUCCESS);
    EXPECT_EQ(status.reader, kReader);
    EXPECT_EQ(status.protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_EQ(status.atr, (Bytes{0x3B, 0x00}));

    // UPDATE BINARY at offset 0x0040 with 4 data bytes; the reply is the bare status 90 00. The
    // READ BINARY after it uses the same offset and length and must return those bytes ahead of
    // the status.
    EXPECT_EQ(card.transmit({0x00, 0xD6, 0x00, 0x40, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}).reply, (Bytes{0x90, 0x00}));
    EXPECT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x40, 0x04}).reply, (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}));
    // An extended-length command is refused, and the card goes on answering.
    EXPECT_NE(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}).result, SCARD_S_SUCCESS);
    // Offset 0x41 is one past the start of the earlier write, so two bytes from there are AD BE
    // out of DE AD BE EF. This shows both that the card still answers and that the refused command
    // left its data alone.
    EXPECT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x41, 0x02}).reply, (Bytes{0xAD, 0xBE, 0x90, 0x00}));
}

TEST_F(PcscdDriver, StandardToolsUseTheCard) {
    auto pcscd = start_pcscd("raw:127.0.0.1:2020");
    PcscContext context;
    // The tools below are run once and not retried, so the card has to be there before the first
    // of them starts.
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));

    EXPECT_NE(run_tool({"opensc-tool", "--reader", "0", "--atr"}).find("3b:00"), std::string::npos);
    std::string sent = run_tool({"opensc-tool", "--reader", "0", "-s", "00 D6 00 10 02 CA FE", "-s", "00 B0 00 10 02"});
    EXPECT_NE(sent.find("Sending: 00 D6 00 10 02 CA FE"), std::string::npos) << sent;
    // The write also answers 90 00, so its status line must not be taken for the read's. Searching
    // from the read's "Sending" line rules that out.
    EXPECT_TRUE(shows_after(sent, "Sending: 00 B0 00 10 02", "Received (SW1=0x90, SW2=0x00)")) << sent;
    EXPECT_TRUE(shows_after(sent, "Sending: 00 B0 00 10 02", "CA FE")) << sent;

    testsupport::TemporaryFolder folder("scriptor");
    std::filesystem::path script = folder.path() / "script";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before scriptor opens it.
    std::ofstream(script) << "00 D6 00 20 02 12 34\n00 B0 00 20 02\n";
    std::string ran = run_tool({"scriptor", "-r", kReader, script.string()});
    EXPECT_NE(ran.find("< 12 34 90 00"), std::string::npos) << ran;
}

// The ATR setting in the form pcscd's reader.conf.d parser accepts, seen by every kind of client.
TEST_F(PcscdDriver, TheAtrSettingReachesEveryClient) {
    auto pcscd = start_pcscd("raw:127.0.0.1:2020/atr=3B80800101");
    PcscContext context;
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s)) << pcscd->output();
    {
        CardConnection card(context, kReader);
        ASSERT_EQ(card.result(), SCARD_S_SUCCESS);
        EXPECT_EQ(card.status().atr, (Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
        EXPECT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x02}).reply.size(), 4u);
    }
    EXPECT_NE(run_tool({"opensc-tool", "--reader", "0", "--atr"}).find("3b:80:80:01:01"), std::string::npos);
    std::string scanned = run_tool({"pcsc_scan", "-c", "-t", "1"});
    EXPECT_NE(scanned.find("3B 80 80 01 01"), std::string::npos) << scanned;
}

TEST_F(PcscdDriver, PcscdsOwnLogShowsTheDriversDecisionsAndEachApdu) {
    Pcscd pcscd({{kFriendlyName, "raw:127.0.0.1:2020", KIT_IFD_PATH}}, 30s, "--debug");
    PcscContext context;
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s)) << pcscd.output();
    {
        CardConnection card(context, kReader);
        ASSERT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x02}).reply.size(), 4u);
    }
    // pcscd's output reaches the test through a pipe: each line is awaited.
    for (const char* line : {"kit_ifd: reader 0: raw:127.0.0.1:2020, ATR 3B 00",
                             "kit_ifd: raw:127.0.0.1:2020: link opened (power up and reset)",
                             "kit_ifd: raw:127.0.0.1:2020: > 00 B0 00 00 02", "kit_ifd: raw:127.0.0.1:2020: < "})
        EXPECT_TRUE(pcscd.wait_for_output(line, 10s)) << line << " missing from:\n" << pcscd.output();
}

TEST_F(PcscdDriver, ApplicationsSeeTheCardLeaveAndComeBack) {
    auto pcscd = start_pcscd("raw:127.0.0.1:2020");
    PcscContext context;
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));
    CardConnection card(context, kReader);
    ASSERT_EQ(card.result(), SCARD_S_SUCCESS);

    stop(*emulator_);
    EXPECT_TRUE(context.wait_for_state(kReader, SCARD_STATE_EMPTY, 10s));
    // The connection made before the removal has to report the removal itself, not some general
    // communication error.
    EXPECT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x02}).result, SCARD_W_REMOVED_CARD);

    // The old process has already exited in stop(), so the port is free although its ChildProcess
    // object is replaced only after the new one is up.
    emulator_ = start_cardemu();
    EXPECT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));
    // The removal sticks to the old handle: a card is present again, but this connection must not
    // silently go on with it. Only the new connection below may talk to the card.
    EXPECT_EQ(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x02}).result, SCARD_W_REMOVED_CARD);  // a fresh card
    CardConnection again(context, kReader);
    ASSERT_EQ(again.result(), SCARD_S_SUCCESS);
    // Two data bytes plus the two status bytes make 4; their values do not matter here.
    EXPECT_EQ(again.transmit({0x00, 0xB0, 0x00, 0x00, 0x02}).reply.size(), 4u);
}

TEST_F(PcscdDriver, ThroughOskarosReaderProtocol) {
    ChildProcess oskaro(std::vector<std::string>{OSKARO_PATH});
    // Both lines are awaited before pcscd starts, so that the driver finds oskaro with a card in
    // place and its network port open.
    ASSERT_TRUE(oskaro.wait_for_output("Smartcard inserted...", 10s)) << oskaro.output();
    ASSERT_TRUE(oskaro.wait_for_output("Network Reader ready on port 8080", 10s)) << oskaro.output();
    auto pcscd = start_pcscd("reader:127.0.0.1:8080");
    PcscContext context;
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));

    std::string sent = run_tool({"opensc-tool", "--reader", "0", "-s", "00 D6 00 30 02 BE EF", "-s", "00 B0 00 30 02"});
    EXPECT_TRUE(shows_after(sent, "Sending: 00 B0 00 30 02", "BE EF")) << sent;
    // oskaro's log proves that the command travelled through its reader protocol and not straight
    // to the emulator. The wait allows for the log line arriving after the tool has ended.
    EXPECT_TRUE(oskaro.wait_for_output("NET: DA 00 D6 00 30 02 BE EF \n", 10s)) << oskaro.output();
    EXPECT_TRUE(oskaro.wait_for_output("NET: DA 00 B0 00 30 02 \n", 10s)) << oskaro.output();

    pcscd.reset();  // pcscd leaves oskaro's one client slot
    oskaro.write_stdin("exit\n");
    EXPECT_EQ(oskaro.wait_exit(20s), 0) << oskaro.output();
}

TEST_F(PcscdDriver, PcscdStopsCleanlyWhileApplicationsTransmit) {
    constexpr int kStops = 10;
    constexpr int kApplications = 4;
    for (int round = 0; round < kStops; ++round) {
        auto pcscd = start_pcscd("raw:127.0.0.1:2020");
        std::atomic<int> exchanges{0};
        std::vector<std::jthread> applications;
        for (int application = 0; application < kApplications; ++application) {
            applications.emplace_back([&] {
                PcscContext context;
                if (!context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s)) return;
                CardConnection card(context, kReader);
                while (card.transmit({0x00, 0xB0, 0x00, 0x00, 0x10}).result == SCARD_S_SUCCESS) ++exchanges;
            });
        }
        ASSERT_TRUE(testsupport::wait_until([&] { return exchanges >= 200; }, 20s)) << pcscd->output();
        EXPECT_EQ(pcscd->stop(), 0) << "stop " << round + 1 << ":\n" << pcscd->output();
    }
}

// Does not use the PcscdDriver fixture, because its emulator would occupy port 2020, which the
// fake card needs. For the same reason the network is started here by hand.
TEST(PcscdDriverSilentCard, TheExchangeFailsInTimeAndPcscdGoesOnServing) {
    platform::start_network();
    ChildProcess silent(std::vector<std::string>{FAKE_CARD_PATH, "--silent"});
    ASSERT_TRUE(silent.wait_for_output("fake card listening on port 2020", 10s)) << silent.output();
    auto pcscd = start_pcscd("raw:127.0.0.1:2020");
    PcscContext context;
    // The silent card still counts as present and can be connected to; it is the command exchange
    // that gets no answer.
    ASSERT_TRUE(context.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));
    CardConnection card(context, kReader);
    ASSERT_EQ(card.result(), SCARD_S_SUCCESS);

    auto start = std::chrono::steady_clock::now();
    testsupport::Exchange exchange = card.transmit({0x00, 0xB0, 0x00, 0x00, 0x02});
    EXPECT_NE(exchange.result, SCARD_S_SUCCESS);
    // Times the whole call through pcscd: 3 s for the driver's limit and 5 s of slack, so it must
    // return in under 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kTimeoutBound);

    // A second context stands for another application arriving after the failed exchange, while
    // the first one still holds its context and connection.
    PcscContext next_application;
    ASSERT_EQ(next_application.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(next_application.readers(), std::vector<std::string>{kReader});
    EXPECT_TRUE(next_application.wait_for_state(kReader, SCARD_STATE_PRESENT, 10s));  // the link was rebuilt
    EXPECT_TRUE(pcscd->running());
}

}  // namespace
