// cardscript's script lines beyond "/=" against a real cardemu on the fixed ports 2020 (raw
// link) and 2120 (framed link).
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProcessOptions;
using testsupport::TemporaryFolder;

#if defined(CARDEMU_PATH) && defined(CARDSCRIPT_PATH)

struct Finished {
    int status = -1;
    std::string output;
};

class CardscriptLines : public ::testing::Test {
protected:
    TemporaryFolder folder{"cardscript-lines"};
    std::unique_ptr<ChildProcess> emulator;

    std::string control() const { return (folder.path() / "card.ctl").string(); }

    void SetUp() override {
        emulator = std::make_unique<ChildProcess>(std::vector<std::string>{CARDEMU_PATH, "--control", control()});
        ASSERT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator->output();
    }
    void TearDown() override {
        emulator->send_signal(SIGTERM);
        EXPECT_EQ(emulator->wait_exit(10s), 0) << emulator->output();
    }
    std::string script(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((folder.path() / name).parent_path());
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    }
    static Finished run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        arguments.insert(arguments.begin(), CARDSCRIPT_PATH);
        ProcessOptions options;
        options.argv = std::move(arguments);
        options.extra_env = std::move(environment);
        ChildProcess process(std::move(options));
        std::optional<int> status = process.wait_exit(60s);
        return {status.value_or(-1), process.output()};
    }
};

TEST_F(CardscriptLines, CapturesStatusWordsAndAutomaticGetResponse) {
    // SELECT of the master file by its identifier answers 61 XX: its FCP waits.
    const std::string path = script("lines.txt",
                                    "00 A4 00 00 02 3F 00\n"
                                    "/sw 61 XX\n"
                                    "/sw 90 00 | 6X XX\n"
                                    "/= 61 {len}\n"
                                    "00 C0 00 00 {len}\n"
                                    "/= 62 * 90 00\n"
                                    "/time < 20000 ms\n"
                                    "/auto-get-response on\n"
                                    "00 A4 00 00 02 3F 00\n"
                                    "/= 62 * {tail:2}\n"
                                    "/sw 90 00\n"
                                    "00 A4 00 00 02 3F 00 \n"
                                    "/auto-get-response off\n"
                                    "00 A4 00 00 02 3F 00\n"
                                    "/auto-get-response on\n"
                                    "00 C0 00 00 FF\n"
                                    "/= 62 * 90 00\n"
                                    "/sw 63 CX\n");
    Finished finished = run({path});
    EXPECT_EQ(finished.status, 1) << finished.output;
    // Both raw exchanges of a followed-up command are shown: 61 XX then GET RESPONSE, and
    // 6C XX then the command again with that Le.
    EXPECT_NE(finished.output.find("< 61 "), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("\r\n> 00 C0 00 00 "), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("< 6C "), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("\r\nExpected SW 63 CX, got 62 "), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("Checks: 8 passed, 1 failed\r\n"), std::string::npos) << finished.output;
}

TEST_F(CardscriptLines, IncludesAndEnvironmentVariablesAndTheirErrors) {
    script("parts/select.txt", "00 A4 04 00 05 ${APPLET}\n/= 90 00\n/include ../read.txt\n");
    script("read.txt", "00 B0 00 00 01\n/= XX 90 00\n");
    const std::string main = script("main.txt", "/include parts/select.txt\n${UNSET_FOR_TEST}\n/include gone.txt\n");
    Finished finished = run({main}, {"APPLET=4A 54 45 53 54"});
    EXPECT_EQ(finished.status, 1) << finished.output;
    EXPECT_NE(finished.output.find("\r\n> 00 A4 04 00 05 4A 54 45 53 54 \r\n< 90 00 "), std::string::npos)
        << finished.output;
    EXPECT_NE(finished.output.find("main.txt:2: ${UNSET_FOR_TEST} is not set"), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("main.txt:3 -> gone.txt: cannot open"), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("Checks: 2 passed, 2 failed\r\n"), std::string::npos) << finished.output;

    script("a.txt", "/include b.txt\n");
    script("b.txt", "// b\n/include a.txt\n");
    Finished cycle = run({(folder.path() / "a.txt").string()});
    EXPECT_EQ(cycle.status, 1) << cycle.output;
    EXPECT_NE(cycle.output.find("a.txt:1 -> b.txt:2 -> a.txt: include cycle"), std::string::npos) << cycle.output;
}

TEST_F(CardscriptLines, ResetOnEachLinkAndTheAtrCheck) {
    const std::string raw = script("raw.txt", "/reset\n00 A4 04 00 05 4A 54 45 53 54\n/= 90 00\n/atr 3B *\n");
    Finished on_raw = run({raw});
    // The raw link's reset is a new connection, and it carries no ATR.
    EXPECT_EQ(on_raw.status, 1) << on_raw.output;
    EXPECT_NE(on_raw.output.find("\r\nReset\r\n> 00 A4 04 00"), std::string::npos) << on_raw.output;
    EXPECT_NE(on_raw.output.find("\r\nExpected ATR 3B *, got \r\n"), std::string::npos) << on_raw.output;

    const std::string framed = script("framed.txt", "/atr 3B *\n/reset\n/atr 3B * | 3F *\n/atr 00\n");
    Finished on_framed = run({"--framed", "127.0.0.1:2120", framed});
    EXPECT_EQ(on_framed.status, 1) << on_framed.output;
    EXPECT_NE(on_framed.output.find("\r\nExpected ATR 3B *, but no /reset came before the check"), std::string::npos)
        << on_framed.output;
    EXPECT_NE(on_framed.output.find("\r\nReset, ATR 3B "), std::string::npos) << on_framed.output;
    EXPECT_NE(on_framed.output.find("Checks: 1 passed, 2 failed\r\n"), std::string::npos) << on_framed.output;
}

TEST_F(CardscriptLines, CardLinesInjectFaultsThroughTheControlChannel) {
    const std::string path = script("faults.txt",
                                    "/card answer 1 6F00\n"
                                    "00 A4 04 00 05 4A 54 45 53 54\n"
                                    "/= 90 00\n"
                                    "00 A4 04 00 05 4A 54 45 53 54\n"
                                    "/= 90 00\n"
                                    "/card bogus\n");
    const std::string tap = (folder.path() / "report.tap").string();
    Finished finished = run({"--control", control(), "--tap", tap, path});
    EXPECT_EQ(finished.status, 1) << finished.output;
    EXPECT_NE(finished.output.find("\r\nCard: answer 1 6F00: ok"), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("< 6F 00 \r\nExpected 90 00, got 6F 00"), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find(path + ":6: /card bogus: error:"), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("Checks: 1 passed, 2 failed\r\n"), std::string::npos) << finished.output;

    std::ifstream file(tap, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(report.substr(0, report.find("not ok 1")), "TAP version 13\n1..3\n") << report;
    EXPECT_NE(report.find("not ok 1 - " + path + ": line 3: /= 90 00\n  ---\n  message: \"Expected 90 00, got 6F 00 "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  expected: \"90 00\"\n  received: \"6F 00\"\n  file: \"" + path +
                          "\"\n  line: \"3\"\n  ...\n"
                          "ok 2 - " +
                          path + ": line 5: /= 90 00\nnot ok 3 - " + path + ": line 6: /card bogus\n"),
              std::string::npos)
        << report;

    // Without --control a "/card" line is an error at its line.
    Finished without = run({path});
    EXPECT_NE(without.output.find(path + ":1: /card needs cardscript --control PATH"), std::string::npos)
        << without.output;
}

#else
TEST(CardscriptLines, NeedsThePrograms) { GTEST_SKIP() << "cardemu and cardscript are not built"; }
#endif

}  // namespace
