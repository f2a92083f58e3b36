// cardscript --verbose and --log against cardemu on the fixed port 2020: what it connected
// to and how each script ended on standard error, the same and each script's start in the log
// file after the time of day, and standard output untouched by either.
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TemporaryFolder;

#if defined(CARDEMU_PATH) && defined(CARDSCRIPT_PATH)

class CardscriptLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(script, std::ios::binary) << "00 B0 00 00 02\n/= 00 00 90 00\n00 B0 00 00 02\n/= 12 34 90 00\n";
        ASSERT_TRUE(emulator.wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator.output();
    }
    void TearDown() override {
        emulator.send_signal(SIGTERM);
        EXPECT_EQ(emulator.wait_exit(10s), 0) << emulator.output();
    }

    TemporaryFolder folder{"cardscript-log"};
    const std::string script = folder.file("select.txt");
    ChildProcess emulator{{CARDEMU_PATH}};
};

TEST_F(CardscriptLog, VerboseTellsTheLinkAndEachScriptsChecksAndTheLogFileStampsThem) {
    ChildProcess plain({CARDSCRIPT_PATH, script});
    EXPECT_EQ(plain.wait_exit(60s).value_or(-1), 1) << plain.output();
    EXPECT_EQ(plain.output().find("cardscript: "), std::string::npos) << plain.output();

    const std::string log_file = folder.file("run.log");
    ChildProcess told({CARDSCRIPT_PATH, "--verbose", "--log", log_file, script});
    EXPECT_EQ(told.wait_exit(60s).value_or(-1), 1) << told.output();
    const std::string out = told.output();
    EXPECT_NE(out.find("cardscript: connected through the raw link to 127.0.0.1:2020\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cardscript: " + script + ": 1 checks passed, 1 failed\n"), std::string::npos) << out;

    const std::regex logged(
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d connected through the raw link to 127.0.0.1:2020\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d running " +
        script + "\n\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d " + script + ": 1 checks passed, 1 failed\n");
    EXPECT_TRUE(std::regex_match(folder.read("run.log"), logged)) << folder.read("run.log");
}

TEST_F(CardscriptLog, ALogThatCannotBeOpenedIsRefusedBeforeAnythingRuns) {
    const std::string nowhere = folder.file("missing") + "/run.log";
    ChildProcess run({CARDSCRIPT_PATH, "--log", nowhere, script});
    EXPECT_EQ(run.wait_exit(60s).value_or(-1), 2) << run.output();
    EXPECT_NE(run.output().find("cardscript: cannot open the log " + nowhere + ": "), std::string::npos)
        << run.output();
    EXPECT_EQ(emulator.output().find("#1 "), std::string::npos);
}

#else
TEST(CardscriptLog, NeedsItsPrograms) { GTEST_SKIP() << "cardemu or cardscript is not built"; }
#endif

}  // namespace
