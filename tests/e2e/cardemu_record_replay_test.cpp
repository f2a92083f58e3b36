// cardemu --record, --replay and --capture as real programs on the fixed port 2020: a
// cardscript run is recorded, the recording replayed and run as a script against the
// replay, a changed command reported, a killed recorder's file replayed, and every capture
// read by tshark.
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tshark.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TemporaryFolder;

#if defined(CARDEMU_PATH) && defined(CARDSCRIPT_PATH)

// Every kind of reply the memory card gives: success, data, 61 XX and GET RESPONSE, a
// warning, refusals. (Not GET CHALLENGE: tshark takes random data that begin with 3B or 3F
// for an ATR.)
constexpr const char* kSession =
    "00 A4 04 00 05 4A 54 45 53 54\n"
    "/= 90 00\n"
    "00 D6 00 10 03 41 42 43\n"
    "/= 90 00\n"
    "00 B0 00 10 03\n"
    "/= 41 42 43 90 00\n"
    "00 A4 00 00 02 3F 00\n"
    "/= 61 XX\n"
    "00 C0 00 00 04\n"
    "/= * 61 XX\n"
    "00 B0 FF FE 04\n"
    "/= 00 00 00 00 62 82\n"
    "00 A4 04 00 02 11 22\n"
    "/= 6A 82\n"
    "00 12 00 00 00\n"
    "/= 6D 00\n";
// What tshark shows of the session: instruction, then SW1 SW2 of its reply.
const std::vector<std::string> kSessionInTshark{
    "  ",  // the ATR
    "0xa4  ", " 0x90 0x00", "0xd6  ", " 0x90 0x00", "0xb0  ", " 0x90 0x00", "0xa4  ", " 0x61 0x0c",
    "0xc0  ", " 0x61 0x08", "0xb0  ", " 0x62 0x82", "0xa4  ", " 0x6a 0x82", "0x12  ", " 0x6d 0x00",
};

struct Finished {
    int status = -1;
    std::string output;
};

class RecordReplay : public ::testing::Test {
protected:
    TemporaryFolder folder{"record-e2e"};

    std::string file(const std::string& name) const { return (folder.path() / name).string(); }
    std::string script(const std::string& name, const std::string& text) const {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return file(name);
    }
    static std::string text_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::unique_ptr<ChildProcess> start_cardemu(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), CARDEMU_PATH);
        auto emulator = std::make_unique<ChildProcess>(std::move(arguments));
        EXPECT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator->output();
        return emulator;
    }
    static int stop(ChildProcess& process) {
        process.send_signal(SIGTERM);
        return process.wait_exit(20s).value_or(-1);
    }
    static Finished cardscript(const std::string& script) { return cardscript(std::vector<std::string>{script}); }
    static Finished cardscript(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), CARDSCRIPT_PATH);
        ChildProcess process(std::move(arguments));
        std::optional<int> status = process.wait_exit(60s);
        return {status.value_or(-1), process.output()};
    }
    static std::vector<std::string> instructions_and_status_words(const std::string& capture) {
        return testsupport::tshark_fields(capture, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"});
    }
};

TEST_F(RecordReplay, ARecordedRunReplaysAndItsRecordingPassesAsAScript) {
    const std::string session = script("session.txt", kSession);
    auto recorder = start_cardemu({"--record", file("card.txt"), "--capture", file("card.pcapng")});
    Finished recorded = cardscript(session);
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    EXPECT_EQ(stop(*recorder), 0) << recorder->output();

    const std::string recording = text_of(file("card.txt"));
    EXPECT_NE(recording.find("// ATR 3B 00, power-up #1 at "), std::string::npos) << recording;
    EXPECT_NE(recording.find("\n00 B0 00 10 03\n/= 41 42 43 90 00\n"), std::string::npos) << recording;

    // The replay answers the recording itself, run as a test, and the script it was recorded from.
    auto replay = start_cardemu({"--replay", file("card.txt"), "--strict", "--capture", file("replay.pcapng")});
    Finished as_script = cardscript(file("card.txt"));
    EXPECT_EQ(as_script.status, 0) << as_script.output;
    EXPECT_NE(as_script.output.find("Checks: 8 passed, 0 failed"), std::string::npos) << as_script.output;
    Finished original = cardscript(session);
    EXPECT_EQ(original.status, 0) << original.output;
    EXPECT_EQ(stop(*replay), 0) << replay->output();

    if (!testsupport::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(instructions_and_status_words(file("card.pcapng")), kSessionInTshark);
    std::vector<std::string> twice = kSessionInTshark;
    twice.insert(twice.end(), kSessionInTshark.begin(), kSessionInTshark.end());
    EXPECT_EQ(instructions_and_status_words(file("replay.pcapng")), twice);
}

// One recording of both links: the framed link's whole APDUs (an extended one too) are
// played on the framed link, the raw link's T=0 commands on the raw link.
TEST_F(RecordReplay, EachLinkReplaysWhatWasRecordedOnIt) {
    const std::string framed_session = script("framed.txt",
                                              "00 D6 00 10 03 41 42 43\n/= 90 00\n"
                                              "00 B0 00 10 00 00 03\n/= 41 42 43 90 00\n"
                                              "00 B0 00 00 00 01 00\n/= * 90 00\n");
    const std::string raw_session = script("session.txt", kSession);
    auto recorder = start_cardemu({"--record", file("card.txt")});
    Finished framed = cardscript({"--framed", "127.0.0.1:2120", framed_session});
    EXPECT_EQ(framed.status, 0) << framed.output;
    Finished raw = cardscript({raw_session});
    EXPECT_EQ(raw.status, 0) << raw.output;
    EXPECT_EQ(stop(*recorder), 0) << recorder->output();
    EXPECT_NE(text_of(file("card.txt")).find(" on the framed link\n"), std::string::npos) << text_of(file("card.txt"));

    auto replay = start_cardemu({"--replay", file("card.txt"), "--strict"});
    EXPECT_TRUE(replay->wait_for_output("cardemu: framed link on 127.0.0.1:2120", 10s)) << replay->output();
    Finished framed_again = cardscript({"--framed", "127.0.0.1:2120", framed_session});
    EXPECT_EQ(framed_again.status, 0) << framed_again.output;
    Finished raw_again = cardscript({raw_session});
    EXPECT_EQ(raw_again.status, 0) << raw_again.output;
    EXPECT_EQ(stop(*replay), 0) << replay->output();

    // A recording of the raw link alone has nothing to play on the framed link.
    const std::string raw_only = script("raw-only.txt", "00 B0 00 00 01\n/= 00 90 00\n");
    ChildProcess refused({CARDEMU_PATH, "--replay", raw_only, "--framed-port", "2121"});
    EXPECT_EQ(refused.wait_exit(20s), 1);
    EXPECT_NE(refused.output().find("cardemu: --framed-port: " + raw_only + " holds no power-up of the framed link"),
              std::string::npos)
        << refused.output();
}

// A cardemu that cannot have its port leaves no recording or capture it made, and an
// existing file as it was.
TEST_F(RecordReplay, ARefusedStartLeavesTheFilesAsTheyWere) {
    auto holder = start_cardemu({});
    const std::string kept = script("kept.pcapng", "earlier");
    const std::string recording = script("card.txt", "00 B0 00 00 01\n/= 00 90 00\n");
    const std::vector<std::vector<std::string>> refused_starts{
        {"--record", file("new.txt"), "--capture", kept},
        {"--replay", recording, "--record", file("new.txt"), "--capture", kept},
    };
    for (const auto& arguments : refused_starts) {
        std::vector<std::string> command{CARDEMU_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess second(command);
        EXPECT_EQ(second.wait_exit(20s), 1) << second.output();
        EXPECT_NE(second.output().find("cannot listen on 127.0.0.1:2020"), std::string::npos) << second.output();
        EXPECT_FALSE(std::filesystem::exists(file("new.txt")));
        EXPECT_EQ(text_of(kept), "earlier");
    }
}

TEST_F(RecordReplay, AChangedCommandIsToldByNumberAndStrictEndsWithStatusOne) {
    const std::string recording = script("card.txt",
                                         "// ATR 3B 02 14 50, power-up #1 at 09:00:00.000\n"
                                         "00 A4 04 00 05 4A 54 45 53 54\n/= 90 00\n"
                                         "00 B0 00 00 10\n/= XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX 90 00\n"
                                         "00 84 00 00 08\n/= * 90 00\n");
    const std::string changed = script("changed.txt",
                                       "00 A4 04 00 05 4A 54 45 53 54\n/= 90 00\n"
                                       "00 B0 00 10 10\n/= * 90 00\n"
                                       "00 84 00 00 08\n/= * 90 00\n");
    auto replay = start_cardemu({"--replay", recording, "--strict", "--log"});
    EXPECT_NE(replay->output().find("ATR 3B 02 14 50, replaying " + recording + " (3 exchanges, in order)"),
              std::string::npos)
        << replay->output();
    Finished run = cardscript(changed);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Expected * 90 00, got 6F 00"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Checks: 2 passed, 1 failed"), std::string::npos) << run.output;
    EXPECT_TRUE(replay->wait_for_output("cardemu: command 2: expected 00 B0 00 00 10, got 00 B0 00 10 10\n", 10s))
        << replay->output();
    EXPECT_TRUE(
        replay->wait_for_output(" command 2: expected 00 B0 00 00 10, got 00 B0 00 10 10\n", 10s));  // the log's
    EXPECT_EQ(stop(*replay), 1) << replay->output();

    // Without --strict the run still ends well; in any order the changed order passes.
    const std::string reordered = script("reordered.txt", "00 84 00 00 08\n/= * 90 00\n00 B0 00 00 10\n/= * 90 00\n");
    auto any = start_cardemu({"--replay", recording, "--replay-any", "--strict"});
    Finished in_any_order = cardscript(reordered);
    EXPECT_EQ(in_any_order.status, 0) << in_any_order.output;
    EXPECT_EQ(stop(*any), 0) << any->output();
}

TEST_F(RecordReplay, AKilledRecordersFileReplaysUpToItsLastWholeExchange) {
    // Long enough to be killed in the middle: paced, and at the link's full speed, where
    // exchanges follow each other within microseconds.
    struct Pace {
        int commands;
        const char* between;
    };
    for (const Pace pace : {Pace{200, "/W 10\n"}, Pace{20000, ""}}) {
        SCOPED_TRACE(pace.commands);
        std::string long_session;
        for (int i = 0; i < pace.commands; ++i)
            long_session += std::string("00 B0 00 00 02\n/= 00 00 90 00\n") + pace.between;
        const std::string session = script("long.txt", long_session);
        std::filesystem::remove(file("card.txt"));
        auto recorder = start_cardemu({"--record", file("card.txt")});
        ChildProcess client({CARDSCRIPT_PATH, session});
        auto recorded_exchanges = [&] {
            const std::string text = text_of(file("card.txt"));
            std::size_t count = 0;
            for (std::size_t at = text.find("\n/= "); at != std::string::npos; at = text.find("\n/= ", at + 1)) ++count;
            return count;
        };
        ASSERT_TRUE(testsupport::wait_until([&] { return recorded_exchanges() >= 20; }, 30s));
        recorder->send_signal(SIGKILL);
        recorder->wait_exit(20s);
        client.wait_exit(60s);
        // Every reply the client got, but for the last, is in the file.
        std::size_t replies = 0;
        const std::string output = client.output();
        for (std::size_t at = output.find("\r\n< "); at != std::string::npos; at = output.find("\r\n< ", at + 1))
            ++replies;
        const std::size_t kept = recorded_exchanges();
        // Each exchange is written once its reply is out: only the one in flight may be missing.
        EXPECT_GE(kept + 1, replies) << output;

        auto replay = start_cardemu({"--replay", file("card.txt"), "--strict"});
        Finished as_script = cardscript(file("card.txt"));
        EXPECT_EQ(as_script.status, 0) << as_script.output;
        EXPECT_NE(as_script.output.find("Checks: " + std::to_string(kept) + " passed, 0 failed"), std::string::npos)
            << as_script.output;
        EXPECT_EQ(stop(*replay), 0) << replay->output();
    }
}

// cardscript's own capture: the same exchanges, without an ATR on the raw link (which has
// none to tell), with it on the framed link.
TEST_F(RecordReplay, CardscriptCapturesItsRunToo) {
    if (!testsupport::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    auto emulator = start_cardemu({});
    ChildProcess run({CARDSCRIPT_PATH, "--capture", file("run.pcapng"), script("session.txt", kSession)});
    EXPECT_EQ(run.wait_exit(60s), 0) << run.output();
    EXPECT_EQ(stop(*emulator), 0);
    const std::vector<std::string> expected(kSessionInTshark.begin() + 1, kSessionInTshark.end());
    EXPECT_EQ(instructions_and_status_words(file("run.pcapng")), expected);
    // The framed link has the card's ATR to tell: it comes first.
    auto framed_card = start_cardemu({});
    ChildProcess framed({CARDSCRIPT_PATH, "--framed", "127.0.0.1:2120", "--capture", file("framed.pcapng"),
                         script("framed.txt", "00 B0 00 10 03\n/= * 90 00\n")});
    EXPECT_EQ(framed.wait_exit(60s), 0) << framed.output();
    EXPECT_EQ(stop(*framed_card), 0);
    EXPECT_EQ(instructions_and_status_words(file("framed.pcapng")),
              (std::vector<std::string>{"  ", "0xb0  ", " 0x90 0x00"}));
    ChildProcess refused({CARDSCRIPT_PATH, "--capture", file("no/such/run.pcapng"), file("session.txt")});
    EXPECT_EQ(refused.wait_exit(20s), 2);
    EXPECT_NE(refused.output().find("cardscript: cannot write the capture " + file("no/such/run.pcapng")),
              std::string::npos)
        << refused.output();
}

TEST_F(RecordReplay, FilesThatCannotBeUsedEndTheProgramWithOneLine) {
    ChildProcess missing({CARDEMU_PATH, "--replay", file("missing.txt")});
    EXPECT_EQ(missing.wait_exit(20s), 1);
    EXPECT_NE(missing.output().find("cardemu: cannot read the recording " + file("missing.txt")), std::string::npos)
        << missing.output();
    const std::string bad = script("bad.txt", "00 B0 00 00 02\n00 B0 00 00 02\n/= 90 00\n");
    ChildProcess unreadable({CARDEMU_PATH, "--replay", bad});
    EXPECT_EQ(unreadable.wait_exit(20s), 1);
    EXPECT_NE(unreadable.output().find("cardemu: " + bad + " line 2: a command with no \"/=\" reply after it (line 1)"),
              std::string::npos)
        << unreadable.output();
    ChildProcess unwritable({CARDEMU_PATH, "--record", file("no/such/folder.txt")});
    EXPECT_EQ(unwritable.wait_exit(20s), 1);
    EXPECT_NE(unwritable.output().find("cardemu: cannot write the recording " + file("no/such/folder.txt")),
              std::string::npos)
        << unwritable.output();
}

#endif

}  // namespace
