// Recording a real reader's card: cardemu --pcsc --record --capture in front of the kit's
// driver in a real pcscd, with a second cardemu as the card behind the reader. A cardscript
// run through the relay is recorded, then replayed on the same port and run again as a
// script; the driver captures from its reader entry meanwhile. Runs inside tests/pcsc/in_private_pcsc (private /run for
// pcscd, private network).
#include "tests/pcsc/pcscd_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Pcscd;
using testsupport::ReaderEntry;
using testsupport::TemporaryFolder;

constexpr const char* kFriendlyName = "Kit Card";
constexpr const char* kCardPort = "3030";

constexpr const char* kSession =
    "00 A4 04 00 05 4A 54 45 53 54\n/= 90 00\n"
    "00 D6 00 10 03 41 42 43\n/= 90 00\n"
    "00 B0 00 10 03\n/= 41 42 43 90 00\n"
    "00 A4 00 00 02 3F 00\n/= 61 0C\n"
    "00 C0 00 00 0C\n/= 62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00\n"
    "00 A4 04 00 02 11 22\n/= 6A 82\n";

int stop(ChildProcess& process) {
    process.send_signal(SIGTERM);
    return process.wait_exit(20s).value_or(-1);
}

int cardscript(const std::string& script, std::string& output) {
    ChildProcess process({CARDSCRIPT_PATH, script});
    const int status = process.wait_exit(60s).value_or(-1);
    output = process.output();
    return status;
}

TEST(CardemuPcscRecord, ARealReadersCardIsRecordedThroughTheRelayAndReplayed) {
    TemporaryFolder folder("relay-record");
    const std::string session = (folder.path() / "session.txt").string();
    std::ofstream(session, std::ios::binary) << kSession;
    const std::string recording = (folder.path() / "card.txt").string();
    const std::string capture = (folder.path() / "card.pcapng").string();

    ChildProcess card({CARDEMU_PATH, "--port", kCardPort});
    ASSERT_TRUE(card.wait_for_output("card ready on 127.0.0.1:3030", 10s)) << card.output();
    // The driver captures too, from its reader entry.
    const std::string driver_capture = (folder.path() / "driver.pcapng").string();
    Pcscd pcscd(
        {{kFriendlyName, std::string("raw:127.0.0.1:") + kCardPort + "/capture=" + driver_capture, KIT_IFD_PATH}});
    ASSERT_TRUE(pcscd.ready()) << pcscd.output();
    {
        ChildProcess relay({CARDEMU_PATH, "--pcsc", kFriendlyName, "--record", recording, "--capture", capture});
        ASSERT_TRUE(relay.wait_for_output("card ready on 127.0.0.1:2020", 30s)) << relay.output();
        std::string output;
        EXPECT_EQ(cardscript(session, output), 0) << output;
        EXPECT_EQ(stop(relay), 0) << relay.output();
    }
    std::stringstream recorded;
    recorded << std::ifstream(recording, std::ios::binary).rdbuf();
    EXPECT_NE(recorded.str().find("from the card in the PC/SC reader 'Kit Card'"), std::string::npos) << recorded.str();
    EXPECT_NE(recorded.str().find("// ATR 3B 00, power-up #1 at "), std::string::npos) << recorded.str();

    ChildProcess replay({CARDEMU_PATH, "--replay", recording, "--strict"});
    ASSERT_TRUE(replay.wait_for_output("card ready on 127.0.0.1:2020", 10s)) << replay.output();
    std::string output;
    EXPECT_EQ(cardscript(recording, output), 0) << output;
    EXPECT_NE(output.find("Checks: 6 passed, 0 failed"), std::string::npos) << output;
    EXPECT_EQ(stop(replay), 0) << replay.output();
    // cardscript's own capture through PC/SC, which has the card's ATR to tell.
    const std::string read = (folder.path() / "read.txt").string();
    std::ofstream(read, std::ios::binary) << "00 B0 00 10 03\n/= * 90 00\n";
    const std::string script_capture = (folder.path() / "cardscript.pcapng").string();
    ChildProcess through_pcsc(
        {CARDSCRIPT_PATH, std::string("--pcsc=") + kFriendlyName, "--capture", script_capture, read});
    EXPECT_EQ(through_pcsc.wait_exit(60s), 0) << through_pcsc.output();
    EXPECT_EQ(stop(card), 0) << card.output();

    if (!testsupport::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> expected{
        "  ",     "0xa4  ",     " 0x90 0x00", "0xd6  ",     " 0x90 0x00", "0xb0  ",     " 0x90 0x00",
        "0xa4  ", " 0x61 0x0c", "0xc0  ",     " 0x90 0x00", "0xa4  ",     " 0x6a 0x82",
    };
    EXPECT_EQ(testsupport::tshark_fields(capture, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"}),
              expected);
    // The driver's capture: the same exchanges, after an ATR at each power-up pcscd made.
    auto from_driver =
        testsupport::tshark_fields(driver_capture, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"});
    ASSERT_FALSE(from_driver.empty());
    EXPECT_EQ(from_driver.front(), "  ");
    std::erase(from_driver, "  ");
    std::vector<std::string> through_driver(expected.begin() + 1, expected.end());
    through_driver.insert(through_driver.end(), {"0xb0  ", " 0x90 0x00"});  // and cardscript's read
    EXPECT_EQ(from_driver, through_driver);
    EXPECT_EQ(testsupport::tshark_fields(script_capture, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"}),
              (std::vector<std::string>{"  ", "0xb0  ", " 0x90 0x00"}));
}

}  // namespace
