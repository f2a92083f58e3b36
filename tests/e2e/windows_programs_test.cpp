// The Windows builds of oskaro and cardemu, run under Wine on the fixed ports inside a
// private network namespace, against the Linux peers: the fake card and a reader protocol
// client for oskaro.exe, the Linux oskaro for cardemu.exe.
//
// KIT_WINDOWS_BUILD names the cross build folder (the Windows pass of scripts/test sets it);
// WINEPREFIX a prepared Wine prefix, KIT_WINDOWS_BUILD/wine-prefix when unset; KIT_WINE the
// Wine program, /usr/bin/wine when unset. Without a Windows build the tests are skipped.
#include "tests/support/output_order.h"
#include "tests/support/reader_frames.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/text_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::in_order;
using testsupport::output_after;
using testsupport::ProcessOptions;

namespace fs = std::filesystem;

// Wine's first start in a prefix and its console set-up take seconds on a loaded machine.
constexpr auto kWineStart = 60s;
constexpr auto kStep = 15s;

using testsupport::kWorkedReply;
using testsupport::kWorkedRequest;
const std::string kServerReady = "Network Reader ready on port 8080...\n";

std::string environment(const char* name, const std::string& otherwise = "") {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// Wine makes its programs' sockets in the wineserver, one per prefix: a wineserver started
// outside this network namespace would put them there. So the programs get a prefix of
// their own, whose wineserver starts in here: hard links to the prepared prefix, beside
// it (cheap; Wine replaces the files it changes rather than writing into them).
class PrivateWinePrefix {
public:
    explicit PrivateWinePrefix(const fs::path& prepared) {
        if (!fs::exists(prepared / "system.reg")) {
            ADD_FAILURE() << "no prepared Wine prefix at " << prepared << " (wineboot --init makes one)";
            return;
        }
        std::random_device random;
        path_ = prepared.parent_path() / ("wine-prefix-e2e-" + std::to_string(random()));
        // A Wine program using the prepared prefix meanwhile may replace a file in it while
        // it is copied: start again.
        std::error_code error;
        for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
            error.clear();
            fs::copy(
                prepared, path_,
                fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links,
                error);
            if (!error) return;
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
        ADD_FAILURE() << "cannot make a Wine prefix at " << path_ << ": " << error.message();
    }
    ~PrivateWinePrefix() {
        if (path_.empty()) return;
        // Its wineserver goes first, so that nothing writes into the folder being removed.
        ChildProcess stop({"/usr/bin/env", "WINEPREFIX=" + path_.string(),
                           environment("KIT_WINESERVER", "/usr/bin/wineserver"), "-k"});
        stop.wait_exit(10s);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateWinePrefix(const PrivateWinePrefix&) = delete;
    PrivateWinePrefix& operator=(const PrivateWinePrefix&) = delete;

    const fs::path& path() const { return path_; }

private:
    static constexpr int kCopyAttempts = 5;
    fs::path path_;
};

class WindowsPrograms : public ::testing::Test {
protected:
    testsupport::TemporaryFolder temporary{"windows-e2e"};
    const fs::path& folder = temporary.path();
    fs::path windows_build = environment("KIT_WINDOWS_BUILD");
    std::unique_ptr<PrivateWinePrefix> prefix;
    std::unique_ptr<ChildProcess> card;

    void SetUp() override {
        if (windows_build.empty())
            GTEST_SKIP() << "no Windows build to run: set KIT_WINDOWS_BUILD to a cross build folder "
                            "(the Windows pass of scripts/test does)";
#if !defined(OSKARO_PATH) || !defined(FAKE_CARD_PATH)
        GTEST_SKIP() << "oskaro or fake_card not built";
#endif
        prefix =
            std::make_unique<PrivateWinePrefix>(environment("WINEPREFIX", (windows_build / "wine-prefix").string()));
        ASSERT_FALSE(prefix->path().empty());
    }

    void TearDown() override {
        if (card) {
            card->send_signal(SIGTERM);
            card->wait_exit(5s);
        }
    }

    void write(const std::string& name, std::string_view content) const {
        std::ofstream(folder / name, std::ios::binary) << content;
    }

    // A Windows program of the cross build, started under Wine in the test's folder.
    std::unique_ptr<ChildProcess> start_windows(const fs::path& program, std::vector<std::string> arguments) const {
        ProcessOptions options;
        options.argv = {"/usr/bin/env", "WINEPREFIX=" + prefix->path().string(),
                        environment("KIT_WINE", "/usr/bin/wine"), (windows_build / program).string()};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.working_dir = folder.string();
        return std::make_unique<ChildProcess>(std::move(options));
    }

    std::unique_ptr<ChildProcess> start_cardemu_exe() const {
        auto emulator = start_windows("emulator/cardemu.exe", {"--memory", "card.bin"});
        EXPECT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", kWineStart)) << emulator->output();
        return emulator;
    }

    // Ctrl+C, as Wine passes SIGINT on to the console handler: an orderly stop.
    static void stop_cardemu_exe(ChildProcess& emulator) {
        emulator.send_signal(SIGINT);
        EXPECT_EQ(emulator.wait_exit(kStep), 0) << emulator.output();
        // Not necessarily last: Wine may add a line of its own to standard error at exit.
        EXPECT_NE(emulator.output().find("cardemu: stopped\n"), std::string::npos) << emulator.output();
    }

    std::unique_ptr<ChildProcess> start_linux(std::vector<std::string> argv) const {
        ProcessOptions options;
        options.argv = std::move(argv);
        options.working_dir = folder.string();
        return std::make_unique<ChildProcess>(std::move(options));
    }
};

TEST_F(WindowsPrograms, OskaroExeServesALinuxClientAndPrintsWhatLinuxPrints) {
#ifdef FAKE_CARD_PATH
    // Written on Windows: CR LF line ends, which the script reader drops like LF.
    write("simuscript.txt", "//Select the file\r\n00 A4 00 00 02 3F 00\r\n");
    write("card.txt", "00 A4 00 00 02 3F 00 => 90 00\n00 A4 00 00 02 3F 00 => 90 00\n00 B0 00 00 02 => 12 34 90 00\n");
    card = start_linux({FAKE_CARD_PATH, "--port", "2020", "--script", (folder / "card.txt").string()});
    ASSERT_TRUE(card->wait_for_output("fake card listening on port 2020", kStep)) << card->output();

    auto reader = start_windows("netreader/oskaro.exe", {});
    ASSERT_TRUE(reader->wait_for_output("\r\nEnd of script\r\n", kWineStart)) << reader->output();
    ASSERT_TRUE(reader->wait_for_output(kServerReady, kStep)) << reader->output();

    testsupport::TextClient client(8080);
    ASSERT_TRUE(client.connected());
    client.send(kWorkedRequest);
    EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
    ASSERT_TRUE(reader->wait_for_output("NET: DA 00 A4 00 00 02 3F 00 \n\n", kStep)) << reader->output();
    client.close();
    // The session's end is printed by the listener's thread: wait for it before typing.
    ASSERT_TRUE(reader->wait_for_output("Process 0 end\n", kStep)) << reader->output();

    reader->write_stdin("00 b0 00 00 02\n");
    EXPECT_TRUE(reader->wait_for_output("Tx: 00 B0 00 00 02 \nRx: 12 34 90 00 \nReader>", kStep)) << reader->output();

    // The end of input is "exit".
    reader->close_stdin();
    std::optional<int> code = reader->wait_exit(kStep);
    ASSERT_TRUE(code.has_value()) << reader->output();
    EXPECT_EQ(*code, 0);
    const std::string output = reader->output();
    EXPECT_EQ(output.rfind("Oskaro 1.0\ntype exit to leave\n", 0), 0u) << output;
    // The server's ready line comes from the listener's thread and may land amid the
    // supervisor's lines, even inside one of them.
    std::string supervisor_lines = output;
    supervisor_lines.erase(supervisor_lines.find(kServerReady), kServerReady.size());
    EXPECT_TRUE(
        in_order(supervisor_lines, {"Smartcard inserted...\n\nReader>", "\r\nLoading script simuscript.txt ...OK \r\n",
                                    "\r\n> 00 A4 00 00 02 3F 00 \r\n", "< 90 00 \r\n", "\r\nEnd of script\r\n"}));
    EXPECT_TRUE(output.ends_with("\nGoodbye...\nReader down...\nEnd of Server Daemon\n")) << output;
    // Console text mode would have turned each "\n" into "\r\n".
    EXPECT_EQ(output.find("\r\r\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Oskaro 1.0\r\n"), std::string::npos) << output;
#endif
}

TEST_F(WindowsPrograms, CardemuExeKeepsWhatLinuxOskaroWroteAcrossARestart) {
#ifdef OSKARO_PATH
    write("simuscript.txt", "00 A4 04 00 05 4A 54 45 53 54\n");
    auto emulator = start_cardemu_exe();
    auto reader = start_linux({OSKARO_PATH});
    ASSERT_TRUE(reader->wait_for_output("End of script", kStep)) << reader->output();

    reader->write_stdin("00 D6 00 10 03 41 42 43\n");
    EXPECT_TRUE(reader->wait_for_output("Tx: 00 D6 00 10 03 41 42 43 \nRx: 90 00 ", kStep)) << reader->output();

    stop_cardemu_exe(*emulator);
    EXPECT_TRUE(reader->wait_for_output("Insert a card in the reader", kStep)) << reader->output();
    const std::size_t seen = reader->output().size();
    emulator = start_cardemu_exe();
    ASSERT_TRUE(output_after(*reader, seen, "End of script", kStep)) << reader->output();
    reader->write_stdin("00 B0 00 10 03\n");
    EXPECT_TRUE(output_after(*reader, seen, "Tx: 00 B0 00 10 03 \nRx: 41 42 43 90 00 ", kStep)) << reader->output();

    reader->write_stdin("exit\n");
    EXPECT_EQ(reader->wait_exit(kStep), 0) << reader->output();
    stop_cardemu_exe(*emulator);

    std::ifstream in(folder / "card.bin", std::ios::binary);
    const std::string memory{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_EQ(memory.substr(0x10, 3), "ABC");
    EXPECT_FALSE(fs::exists(folder / "card.bin.tmp"));
#endif
}

}  // namespace
