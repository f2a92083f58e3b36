// cardscript --explain and its failed checks against cardemu on the fixed port 2020: each
// exchange told field by field between its command and reply lines, and a check on a BER-TLV
// reply naming the first element that differs.
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TemporaryFolder;

#if defined(CARDEMU_PATH) && defined(CARDSCRIPT_PATH)

TEST(CardscriptExplain, TellsEachExchangeAndTheFirstDifferingTlvElement) {
    TemporaryFolder folder{"cardscript-explain"};
    const std::string script = (folder.path() / "fcp.txt").string();
    std::ofstream(script, std::ios::binary) << "00 A4 00 00 02 00 01\n"
                                               "00 C0 00 00 11\n"
                                               "/= 62 0F 80 03 01 00 00 82 01 01 83 02 00 01 8A 01 07 90 00\n";
    ChildProcess emulator({CARDEMU_PATH});
    ASSERT_TRUE(emulator.wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator.output();

    ChildProcess run({CARDSCRIPT_PATH, "--explain", script});
    EXPECT_EQ(run.wait_exit(60s).value_or(-1), 1) << run.output();
    const std::string out = run.output();
    EXPECT_NE(out.find("> 00 A4 00 00 02 00 01 \r\n"
                       "    CLA 00  interindustry, channel 0, no secure messaging, last or only command of a chain\r\n"
                       "    INS A4  SELECT\r\n"
                       "    P1  00  select by file identifier (MF, DF or EF)\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    case 3S\r\n    SW  61 11  17 response bytes waiting\r\n< 61 11 \r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("      62 (file control parameters (FCP)), 15 bytes\r\n"
                       "        80 (number of data bytes in the file): 01 00 00\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(success); first differing TLV element: 8A (life cycle status) at byte 14: expected 07, "
                       "got 05\r\n"),
              std::string::npos)
        << out;

    emulator.send_signal(SIGTERM);
    EXPECT_EQ(emulator.wait_exit(10s), 0) << emulator.output();
}

#else
TEST(CardscriptExplain, NeedsItsPrograms) { GTEST_SKIP() << "cardemu or cardscript is not built"; }
#endif

}  // namespace
