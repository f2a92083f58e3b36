// cardemu --vpcd with Debian's vicc (vsmartcard-vpicc) as the card: oskaro and cardscript work
// it on the raw link (cardscript also on the framed link), and oskaro sees it leave and come
// back. bookworm's vicc starts only with its package folder and a `Crypto` alias for Debian's
// `Cryptodome` on PYTHONPATH, under the system's python3; it fails on a SELECT asking for
// FCI and on an UPDATE BINARY that reaches a file, so the commands here are those it answers.
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::output_after;
using testsupport::ProcessOptions;
using testsupport::TemporaryFolder;

constexpr const char* kVicc = "/usr/bin/vicc";
constexpr const char* kViccPackage = "/usr/lib/python3/site-packages/virtualsmartcard";
constexpr const char* kCryptodome = "/usr/lib/python3/dist-packages/Cryptodome";
constexpr const char* kViccAtr = "3B 95 13 81 01 80 73 FF 01 00 0B";

std::unique_ptr<ChildProcess> start_vicc(const std::filesystem::path& alias_folder) {
    ProcessOptions options;
    options.argv = {"/usr/bin/python3", kVicc, "-t", "iso7816"};
    options.extra_env = {"PYTHONPATH=" + std::string(kViccPackage) + ":" + alias_folder.string()};
    return std::make_unique<ChildProcess>(options);
}

void stop(ChildProcess& process) {
    process.send_signal(SIGTERM);
    process.wait_exit(20s);
}

TEST(CardemuVpcd, OskaroAndCardscriptWorkAViccCardAndOskaroSeesItLeaveAndComeBack) {
    if (!std::filesystem::exists(kVicc) || !std::filesystem::exists(kCryptodome))
        GTEST_SKIP() << "needs vsmartcard-vpicc and python3-pycryptodome";
    TemporaryFolder folder("cardemu-vpcd");
    std::filesystem::create_directory_symlink(kCryptodome, folder.path() / "Crypto");
    {
        std::ofstream script(folder.path() / "simuscript.txt", std::ios::binary);
        script << "00 A4 00 0C 02 3F 00\n";
    }
    {
        std::ofstream script(folder.path() / "vicc.txt", std::ios::binary);
        script << "00 A4 00 0C 02 3F 00\n/= 90 00\n00 B0 00 00 04\n/= 69 86\n00 D6 00 00 02 AA BB\n/= 69 86\n";
    }

    ChildProcess reader({CARDEMU_PATH, "--vpcd", "--log"});
    ASSERT_TRUE(reader.wait_for_output("waiting for a card on 127.0.0.1:35963", 20s)) << reader.output();
    auto card = start_vicc(folder.path());
    ASSERT_TRUE(reader.wait_for_output(std::string("ATR ") + kViccAtr + "; raw link on 127.0.0.1:2020", 30s))
        << reader.output() << card->output();

    for (const char* link : {"--emulator", "--framed"}) {
        ProcessOptions run;
        run.argv = {CARDSCRIPT_PATH, link, link == std::string("--framed") ? "127.0.0.1:2120" : "127.0.0.1:2020",
                    (folder.path() / "vicc.txt").string()};
        ChildProcess cardscript(run);
        EXPECT_EQ(cardscript.wait_exit(30s), 0) << link << "\n" << cardscript.output();
    }

    ProcessOptions oskaro_options;
    oskaro_options.argv = {OSKARO_PATH};
    oskaro_options.working_dir = folder.path().string();
    ChildProcess oskaro(oskaro_options);
    ASSERT_TRUE(oskaro.wait_for_output("End of script", 20s)) << oskaro.output();
    ASSERT_TRUE(oskaro.wait_for_output("Network Reader ready on port 8080...", 20s)) << oskaro.output();
    std::size_t typed_at = oskaro.output().size();
    oskaro.write_stdin("00 B0 00 00 04\n");
    EXPECT_TRUE(output_after(oskaro, typed_at, "Tx: 00 B0 00 00 04 \nRx: 69 86 ", 20s)) << oskaro.output();
    typed_at = oskaro.output().size();
    oskaro.write_stdin("00 D6 00 00 02 AA BB\n");
    EXPECT_TRUE(output_after(oskaro, typed_at, "Rx: 69 86 ", 20s)) << oskaro.output();

    // The card leaves: oskaro's link closes and 2020 stops listening.
    std::size_t seen = oskaro.output().size();
    stop(*card);
    EXPECT_TRUE(reader.wait_for_output("card removed", 30s)) << reader.output();
    EXPECT_TRUE(output_after(oskaro, seen, "Insert a card in the reader", 30s)) << oskaro.output();

    // Back: oskaro finds the card again.
    seen = oskaro.output().size();
    card = start_vicc(folder.path());
    EXPECT_TRUE(output_after(oskaro, seen, "End of script", 30s)) << oskaro.output() << reader.output();
    typed_at = oskaro.output().size();
    oskaro.write_stdin("00 A4 00 0C 02 3F 00\n");
    EXPECT_TRUE(output_after(oskaro, typed_at, "Rx: 90 00 ", 20s)) << oskaro.output();

    oskaro.write_stdin("exit\n");
    EXPECT_EQ(oskaro.wait_exit(20s), 0) << oskaro.output();
    stop(*card);
    reader.send_signal(SIGTERM);
    EXPECT_EQ(reader.wait_exit(20s), 0) << reader.output();
}

}  // namespace
