// cardscript as a real program against cardemu on the fixed port 2020, directly and
// through oskaro's reader protocol on 8080.
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/text_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProcessOptions;
using testsupport::TemporaryFolder;

#if defined(CARDEMU_PATH) && defined(CARDSCRIPT_PATH) && defined(OSKARO_PATH)

// A check line applies to the reply of the command before it, and several may follow one command.
// The last two both test 41 42 90 00: once exactly, once with XX for any byte and * for the rest.
// That makes four checks for three commands.
constexpr const char* kPassing =
    "// select the default applet, write two bytes and read them back\n"
    "00 A4 04 00 05 4A 54 45 53 54\n"
    "/= 90 00\n"
    "00 D6 00 00 02 41 42\n"
    "/= 90 00\n"
    "00 B0 00 00 02\n"
    "/= 41 42 90 00\n"
    "/= XX XX *\n";
// The first check is meant to fail, as selecting 3F 09 answers 6A 82. The second expects a byte
// followed by 90 00; where the report is compared in full that byte is the 41 written by kPassing,
// so kPassing must run first on the same emulator.
constexpr const char* kFailing =
    "00 A4 00 00 02 3F 09\n"
    "/= 90 00\n"
    "00 B0 00 00 01\n"
    "/= * 90 00\n";

// A status of -1 means the process did not exit within the time allowed.
struct Finished {
    int status = -1;
    std::string output;
};

class CardscriptProgram : public ::testing::Test {
protected:
    TemporaryFolder folder{"cardscript-e2e"};
    // Null while no emulator runs, which is how TearDown knows whether there is one to stop.
    std::unique_ptr<ChildProcess> emulator;

    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before the path is handed to a program.
    std::string script(const std::string& name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    }
    void start_cardemu() {
        emulator = std::make_unique<ChildProcess>(std::vector<std::string>{CARDEMU_PATH});
        ASSERT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator->output();
    }
    void stop_cardemu() {
        emulator->send_signal(SIGTERM);
        EXPECT_EQ(emulator->wait_exit(10s), 0) << emulator->output();
        // Cleared so that TearDown does not signal and wait for the same process a second time.
        emulator.reset();
    }
    // Runs a program to its end and returns its status with its output. The program defaults to
    // cardscript; read_report passes the Python interpreter instead.
    static Finished run(std::vector<std::string> arguments, const std::string& program = CARDSCRIPT_PATH) {
        arguments.insert(arguments.begin(), program);
        ChildProcess process(std::move(arguments));
        std::optional<int> status = process.wait_exit(60s);
        return {status.value_or(-1), process.output()};
    }
    // The report as the real XML parser reads it back.
    Finished read_report(const std::string& report) {
        return run({(std::filesystem::path(E2E_SOURCE_DIR) / "junit_summary.py").string(), report}, "/usr/bin/python3");
    }
    // Runs after a failed assertion too, so the fixed port 2020 is free again for the next test.
    void TearDown() override {
        if (emulator) stop_cardemu();
    }
};

TEST_F(CardscriptProgram, ExitsZeroWhenEveryCheckPassesAndOneWhenOneFails) {
    start_cardemu();
    const std::string passing = script("passing.txt", kPassing);
    const std::string failing = script("fail & <odd>.txt", kFailing);

    Finished all_pass = run({passing});
    EXPECT_EQ(all_pass.status, 0) << all_pass.output;
    EXPECT_NE(all_pass.output.find("\r\n> 00 B0 00 00 02 \r\n< 41 42 90 00 "), std::string::npos) << all_pass.output;
    EXPECT_NE(all_pass.output.find("\r\n\r\nEnd of script\r\nChecks: 4 passed, 0 failed\r\n"), std::string::npos)
        << all_pass.output;

    const std::string report = (folder.path() / "report.xml").string();
    Finished one_fails = run({"--emulator", "127.0.0.1:2020", "--junit", report, passing, failing});
    EXPECT_EQ(one_fails.status, 1) << one_fails.output;
    EXPECT_NE(one_fails.output.find("\r\nExpected 90 00, got 6A 82 (file or application not found)"), std::string::npos)
        << one_fails.output;
    EXPECT_NE(one_fails.output.find("Checks: 1 passed, 1 failed\r\n"), std::string::npos) << one_fails.output;

    Finished parsed = read_report(report);
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output,
              "report testsuites 6 1 0\n"
              "suite " +
                  passing +
                  " 4 0 0\n"
                  "case line 3: /= 90 00 | passed | expected: 90 00; received: 90 00\n"
                  "case line 5: /= 90 00 | passed | expected: 90 00; received: 90 00\n"
                  "case line 7: /= 41 42 90 00 | passed | expected: 41 42 90 00; received: 41 42 90 00\n"
                  "case line 8: /= XX XX * | passed | expected: XX XX *; received: 41 42 90 00\n"
                  "suite " +
                  failing +
                  " 2 1 0\n"
                  "case line 2: /= 90 00 | failed Expected 90 00, got 6A 82 (file or application not found) | "
                  "expected: 90 00; received: 6A 82\n"
                  "case line 4: /= * 90 00 | passed | expected: * 90 00; received: 41 90 00\n");
}

TEST_F(CardscriptProgram, BadOptionsAndUnreadableScriptsExitTwo) {
    const std::string passing = script("passing.txt", kPassing);
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", passing},
        {"--wait", "soon", passing},
        {"--emulator", "127.0.0.1", passing},
        {"--reader", "1.2.3:8080", passing},
        {"--junit"},
        {},
        {(folder.path() / "missing.txt").string()},
        {folder.path().string()},
        {"--junit", (folder.path() / "no" / "such" / "report.xml").string(), passing},
    };
    for (const auto& arguments : cases) {
        Finished refused = run(arguments);
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_NE(refused.output.find("cardscript: "), std::string::npos) << refused.output;
    }
    for (const char* asked : {"--help", "-h"}) {
        Finished help = run({passing, asked});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind("Usage: cardscript", 0), 0u) << help.output;
    }
    Finished version = run({"--version", passing});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("cardscript ", 0), 0u) << version.output;
}

TEST_F(CardscriptProgram, RefusesAReportOverAScriptAndAScriptThatIsNoFile) {
    const std::string passing = script("passing.txt", kPassing);
    const std::string fifo = (folder.path() / "pipe.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--junit", passing, passing}, "cardscript: the report " + passing + " would overwrite the script " + passing},
        {{"--junit", (folder.path() / "." / "passing.txt").string(), script("other.txt", "00 A4 04 00\n"), passing},
         "would overwrite the script " + passing},
        {{"--capture", passing, passing},
         "cardscript: the capture " + passing + " would overwrite the script " + passing},
        {{passing, fifo}, "cardscript: the script " + fifo + " is not a regular file"},
        {{"/dev/zero"}, "cardscript: the script /dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        Finished refused = run(c.arguments);
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_NE(refused.output.find(c.line), std::string::npos) << refused.output;
    }
    std::ifstream kept(passing, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), kPassing) << "the script is untouched";
}

TEST_F(CardscriptProgram, AReportThatCannotBeWrittenAtTheEndExitsTwo) {
    const std::string passing = script("passing.txt", kPassing);
    Finished unreachable = run({"--wait", "0", "--junit", "/dev/full", passing});
    EXPECT_EQ(unreachable.status, 2) << unreachable.output;
    EXPECT_NE(unreachable.output.find("cardscript: cannot write the report /dev/full"), std::string::npos)
        << unreachable.output;
    start_cardemu();
    Finished ran = run({"--junit", "/dev/full", passing});
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_NE(ran.output.find("Checks: 4 passed, 0 failed"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("cardscript: cannot write the report /dev/full"), std::string::npos) << ran.output;
}

TEST_F(CardscriptProgram, ACheckLineTooLongIsAFailedCheck) {
    std::string check = "/= 90 00";
    while (check.size() <= 2047) check += " XX";
    const std::string report = (folder.path() / "long.xml").string();
    start_cardemu();
    Finished ran = run({"--junit", report, script("long.txt", "00 A4 04 00 05 4A 54 45 53 54\n" + check + "\n")});
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find("Bad check, line too long (more than 2047 characters)"), std::string::npos) << ran.output;
    Finished parsed = read_report(report);
    EXPECT_NE(parsed.output.find("case line 2: /= 90 00 XX"), std::string::npos) << parsed.output;
}

TEST_F(CardscriptProgram, ExitsThreeWhenNoCardCanBeReached) {
    const std::string passing = script("passing.txt", kPassing);
    const std::string report = (folder.path() / "report.xml").string();
    // Nothing listens on either port, so the direct route and the reader route both run out of
    // their 0.3 seconds. The second round writes over the report of the first.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--wait", "0.3", "--junit", report, passing},
          {"--reader", "127.0.0.1:8080", "--wait", "0.3", "--junit", report, passing}}) {
        Finished unreachable = run(arguments);
        EXPECT_EQ(unreachable.status, 3) << unreachable.output;
        EXPECT_NE(unreachable.output.find("no card reachable"), std::string::npos) << unreachable.output;
        // The report says so too, rather than being left empty.
        Finished parsed = read_report(report);
        // The text stops at the colon because the port differs between the two routes.
        EXPECT_NE(parsed.output.find("case exchanges | error no card reachable at 127.0.0.1:"), std::string::npos)
            << parsed.output;
    }
}

TEST_F(CardscriptProgram, WaitsForAnEmulatorThatStartsLate) {
    const std::string passing = script("passing.txt", kPassing);
    // The 20 seconds must cover the pause below and the emulator's own start-up; status 0 then
    // shows that the script ran in full once the card was there.
    ChildProcess late({CARDSCRIPT_PATH, "--wait", "20", passing});
    std::this_thread::sleep_for(300ms);  // not a synchronisation: the emulator merely starts late
    start_cardemu();
    EXPECT_EQ(late.wait_exit(60s), 0) << late.output();
}

TEST_F(CardscriptProgram, RunsThroughOskarosReaderProtocol) {
    start_cardemu();
    ProcessOptions options;
    options.argv = {OSKARO_PATH};
    options.working_dir = folder.path().string();
    ChildProcess oskaro(std::move(options));
    ASSERT_TRUE(oskaro.wait_for_output("Network Reader ready on port 8080", 15s)) << oskaro.output();

    // Started at once: cardscript waits until oskaro has reached the card.
    const std::string report = (folder.path() / "reader.xml").string();
    Finished through = run({"--reader", "127.0.0.1:8080", "--wait", "20", "--junit", report,
                            script("passing.txt", kPassing), script("failing.txt", kFailing)});
    EXPECT_EQ(through.status, 1) << through.output;
    EXPECT_NE(through.output.find("Checks: 4 passed, 0 failed"), std::string::npos) << through.output;
    EXPECT_NE(through.output.find("\r\nExpected 90 00, got 6A 82 (file or application not found)"), std::string::npos)
        << through.output;
    Finished parsed = read_report(report);
    EXPECT_NE(parsed.output.find("report testsuites 6 1 0\n"), std::string::npos) << parsed.output;

    // oskaro's one client slot held by a client that sends nothing: the wait bounds the
    // attempt to reach the card, not the 30 s an exchange may take once it has.
    {
        testsupport::TextClient holder(8080);
        ASSERT_TRUE(holder.connected());
        ChildProcess queued(
            {CARDSCRIPT_PATH, "--reader", "127.0.0.1:8080", "--wait", "1", script("passing.txt", kPassing)});
        EXPECT_EQ(queued.wait_exit(15s), 3) << queued.output();
        EXPECT_NE(queued.output().find("no card reachable through the reader"), std::string::npos) << queued.output();
    }

    // The card goes away behind the reader: the exchange fails, and so does every check after it.
    stop_cardemu();
    ASSERT_TRUE(oskaro.wait_for_output("Insert a card in the reader", 15s)) << oskaro.output();
    Finished lost =
        run({"--reader", "127.0.0.1:8080", "--wait", "0.5", "--junit", report, script("passing.txt", kPassing)});
    EXPECT_EQ(lost.status, 3) << lost.output;
    EXPECT_NE(lost.output.find("\r\nReader busy...\r\n"), std::string::npos) << lost.output;
    parsed = read_report(report);
    EXPECT_NE(parsed.output.find("suite " + (folder.path() / "passing.txt").string() + " 5 4 1\n"), std::string::npos)
        << parsed.output;
    EXPECT_NE(parsed.output.find("case exchanges | error Reader busy..."), std::string::npos) << parsed.output;

    oskaro.write_stdin("exit\n");
    EXPECT_EQ(oskaro.wait_exit(20s), 0) << oskaro.output();
}

#else
TEST(CardscriptProgram, NeedsItsPrograms) { GTEST_SKIP() << "cardemu, oskaro or cardscript is not built"; }
#endif

}  // namespace
