// The card emulator as a real program on the fixed port 2020, alone and with oskaro.
#include "tests/support/output_order.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include "platform/socket.h"
#include "tests/support/loopback_connect.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::output_after;
using testsupport::ProcessOptions;

using testsupport::TemporaryFolder;

#ifdef CARDEMU_PATH

// Returns after the ready line has been seen, so a caller can connect at once. If the line does
// not come, the failure is recorded and the process is still handed back.
std::unique_ptr<ChildProcess> start_cardemu(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CARDEMU_PATH);
    auto emulator = std::make_unique<ChildProcess>(std::move(arguments));
    EXPECT_TRUE(emulator->wait_for_output("card ready on 127.0.0.1:2020", 10s)) << emulator->output();
    return emulator;
}

// A stop by signal has to be an orderly one: status 0 and the closing line, for SIGTERM as well as
// for the SIGINT one test passes in.
void stop_cardemu(ChildProcess& emulator, int signal_number = SIGTERM) {
    emulator.send_signal(signal_number);
    EXPECT_EQ(emulator.wait_exit(10s), 0) << emulator.output();
    EXPECT_NE(emulator.output().find("cardemu: stopped"), std::string::npos);
}

// One exchange on a fresh raw link to 127.0.0.1:2020.
std::string exchange_on_2020(const std::vector<std::uint8_t>& command, std::size_t reply_length) {
    platform::start_network();
    platform::Socket socket = testsupport::connect_loopback(2020);
    if (!socket.valid()) return "no connection";
    if (!platform::send_all(socket.handle(), command)) return "send failed";
    std::vector<std::uint8_t> reply(reply_length);
    std::size_t total = 0;
    while (total < reply_length) {
        if (platform::wait_readable(socket.handle(), 5000) != platform::WaitResult::Ready) break;
        long got = platform::receive_some(socket.handle(), std::span(reply).subspan(total));
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < total; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", reply[i]);
        text += byte;
    }
    return text;
}

TEST(CardemuProgram, BadOptionsExitWithStatus2) {
    // The lists hold an unknown option, a port that is no number and an ATR value that is refused.
    // The program path goes in front, so arguments[1] is the option named in a failure.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"}, {"--port", "x"}, {"--atr", "12"}}) {
        arguments.insert(arguments.begin(), CARDEMU_PATH);
        ChildProcess emulator(arguments);
        EXPECT_EQ(emulator.wait_exit(10s), 2) << arguments[1];
        EXPECT_NE(emulator.output().find("cardemu: "), std::string::npos) << emulator.output();
    }
}

// A memory file named by mistake is refused before anything listens, in one line, and is
// left as it was; a FIFO is refused without waiting for a writer.
TEST(CardemuProgram, UnusableMemoryFilesExitWithStatus1) {
    TemporaryFolder folder("cardemu-e2e");
    const std::string notes = (folder.path() / "notes.txt").string();
    std::ofstream(notes, std::ios::binary) << "abc";
    const std::string fifo = (folder.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string inside = (folder.path() / "folder").string();
    std::filesystem::create_directory(inside);
    const std::pair<std::string, std::string> cases[] = {
        {notes, "cardemu: " + notes + " holds 3 bytes; a memory file is empty or holds exactly 65536 bytes\n"},
        {fifo, "cardemu: " + fifo + " is not a regular file\n"},
        {inside, "cardemu: " + inside + " is not a regular file\n"},
    };
    for (const auto& [memory, message] : cases) {
        ChildProcess emulator({CARDEMU_PATH, "--memory", memory});
        EXPECT_EQ(emulator.wait_exit(10s), 1) << memory;
        // The whole output is compared, so any extra line, such as a ready line, would fail the
        // test.
        EXPECT_EQ(emulator.output(), message);
    }
    EXPECT_EQ(std::filesystem::file_size(notes), 3u);
}

TEST(CardemuProgram, MemoryFileSurvivesARestartAndABusyPortIsReported) {
    TemporaryFolder folder("cardemu-e2e");
    const std::string memory = (folder.path() / "card.bin").string();
    {
        auto emulator = start_cardemu({"--memory", memory, "--log"});
        // Writes two bytes, CA FE, at offset 0x1234, and the reply is the status alone.
        EXPECT_EQ(exchange_on_2020({0x00, 0xD6, 0x12, 0x34, 0x02, 0xCA, 0xFE}, 2), "90 00");

        // Started without options while the first emulator holds port 2020, so it must give up
        // with status 1 and name the address.
        ChildProcess second({CARDEMU_PATH});
        EXPECT_EQ(second.wait_exit(10s), 1);
        EXPECT_NE(second.output().find("cannot listen on 127.0.0.1:2020"), std::string::npos) << second.output();

        stop_cardemu(*emulator);
        EXPECT_NE(emulator->output().find("> 00 D6 12 34 02 CA FE < 90 00 (success)"), std::string::npos)
            << emulator->output();
    }
    // Two bytes were written, but the file has the full size, which is the size a later start
    // accepts.
    EXPECT_EQ(std::filesystem::file_size(memory), 65536u);
    auto emulator = start_cardemu({"--memory", memory});
    // Reads the same offset in a new process: two data bytes and two status bytes make the four
    // asked for.
    EXPECT_EQ(exchange_on_2020({0x00, 0xB0, 0x12, 0x34, 0x02}, 4), "CA FE 90 00");
    stop_cardemu(*emulator, SIGINT);
}

#ifdef OSKARO_PATH

// oskaro is run in the test's folder because the simuscript.txt written there is the script it is
// expected to play at start-up.
std::unique_ptr<ChildProcess> start_oskaro(const std::filesystem::path& working_dir) {
    ProcessOptions options;
    options.argv = {OSKARO_PATH};
    options.working_dir = working_dir.string();
    return std::make_unique<ChildProcess>(std::move(options));
}

TEST(CardemuWithOskaro, OskaroWritesAndReadsCardMemoryThroughTheEmulator) {
    TemporaryFolder folder("cardemu-e2e");
    {
        std::ofstream script(folder.path() / "simuscript.txt", std::ios::binary);
        script << "00 A4 04 00 05 4A 54 45 53 54\n";
    }
    auto emulator = start_cardemu({"--memory", (folder.path() / "card.bin").string()});
    auto oskaro = start_oskaro(folder.path());
    ASSERT_TRUE(oskaro->wait_for_output("Smartcard inserted...", 15s)) << oskaro->output();
    // The start-up script selects the default applet. The server's ready line comes from
    // another thread and may land between any two prints of the script, or after it.
    ASSERT_TRUE(oskaro->wait_for_output("End of script", 10s)) << oskaro->output();
    EXPECT_TRUE(testsupport::in_order(
        oskaro->output(), {"\r\n> ", "00 A4 04 00 05 4A 54 45 53 54 \r\n", "< ", "90 00 ", "End of script"}));
    // Once it is out, the prompt's prints are the only ones.
    ASSERT_TRUE(oskaro->wait_for_output("Network Reader ready on port 8080...\n", 10s)) << oskaro->output();

    oskaro->write_stdin("00 D6 00 10 03 41 42 43\n");
    EXPECT_TRUE(oskaro->wait_for_output("Tx: 00 D6 00 10 03 41 42 43 \nRx: 90 00 ", 10s)) << oskaro->output();
    oskaro->write_stdin("00 B0 00 10 03\n");
    EXPECT_TRUE(oskaro->wait_for_output("Tx: 00 B0 00 10 03 \nRx: 41 42 43 90 00 ", 10s)) << oskaro->output();

    // The emulator goes away and comes back: oskaro links again and the memory is still there.
    stop_cardemu(*emulator);
    EXPECT_TRUE(oskaro->wait_for_output("Insert a card in the reader", 15s)) << oskaro->output();
    const std::size_t seen = oskaro->output().size();
    emulator = start_cardemu({"--memory", (folder.path() / "card.bin").string()});
    EXPECT_TRUE(output_after(*oskaro, seen, "End of script", 15s)) << oskaro->output();
    oskaro->write_stdin("00 B0 00 10 03\n");
    EXPECT_TRUE(output_after(*oskaro, seen, "Rx: 41 42 43 90 00", 10s)) << oskaro->output();

    oskaro->write_stdin("exit\n");
    EXPECT_EQ(oskaro->wait_exit(20s), 0) << oskaro->output();
    stop_cardemu(*emulator);
}

#endif  // OSKARO_PATH
#endif  // CARDEMU_PATH

#if !defined(CARDEMU_PATH) || !defined(OSKARO_PATH)
TEST(CardemuWithOskaro, NeedsBothPrograms) { GTEST_SKIP() << "cardemu or oskaro is not built"; }
#endif

}  // namespace
