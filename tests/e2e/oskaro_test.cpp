// The real oskaro against the fake_card program on the fixed port 2020, inside a private
// network namespace, driven through its standard input.
#include "tests/support/output_order.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

using testsupport::count_of;

using testsupport::in_order;

// The server's ready line and the prompt's first "\n\nReader>" come from other threads than
// the supervisor's and may land anywhere in the start-up output, even between two prints
// of one line: the supervisor's prints are followed one by one, in order, whatever lies
// between them.
const std::string kServerReady = "Network Reader ready on port 8080...\n";

class Oskaro : public ::testing::Test {
protected:
    testsupport::TemporaryFolder temporary{"oskaro-e2e"};
    const std::filesystem::path& folder = temporary.path();
    std::unique_ptr<testsupport::ChildProcess> card;
    std::unique_ptr<testsupport::ChildProcess> reader;

    void SetUp() override {
#if !defined(OSKARO_PATH) || !defined(FAKE_CARD_PATH)
        GTEST_SKIP() << "oskaro or fake_card not built";
#endif
    }

    void TearDown() override {
        if (card) {
            card->send_signal(SIGTERM);
            card->wait_exit(5s);
        }
    }

    void write(const std::string& name, std::string_view content) {
        std::ofstream(folder / name, std::ios::binary) << content;
    }

    void start_card(std::string_view script) {
#ifdef FAKE_CARD_PATH
        write("card.txt", script);
        card = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{FAKE_CARD_PATH, "--port", "2020", "--script", (folder / "card.txt").string()});
        ASSERT_TRUE(card->wait_for_output("fake card listening on port 2020", 10s)) << card->output();
#endif
    }

    void start_reader() {
#ifdef OSKARO_PATH
        testsupport::ProcessOptions options;
        options.argv = {OSKARO_PATH};
        options.working_dir = folder.string();
        reader = std::make_unique<testsupport::ChildProcess>(options);
#endif
    }

    // Ends with exit code 0 and the two shutdown lines last, in order.
    void expect_orderly_shutdown() {
        std::optional<int> code = reader->wait_exit(15s);
        ASSERT_TRUE(code.has_value()) << reader->output();
        EXPECT_EQ(*code, 0);
        std::string output = reader->output();
        const std::string tail = "\nReader>\nGoodbye...\nReader down...\nEnd of Server Daemon\n";
        ASSERT_GE(output.size(), tail.size());
        EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << output;
    }
};

TEST_F(Oskaro, StartsRunsTheStartUpScriptSendsATypedApduAndExits) {
    write("simuscript.txt", "//Select the file\n00 A4 00 00 02 3F 00\n/\"started\n");
    start_card("00 A4 00 00 02 3F 00 => 90 00\n00 B0 00 00 02 => 12 34 90 00\n");
    start_reader();

    ASSERT_TRUE(reader->wait_for_output("End of script\r\n", 15s)) << reader->output();
    ASSERT_TRUE(reader->wait_for_output(kServerReady, 10s)) << reader->output();
    std::string output = reader->output();
    EXPECT_EQ(output.rfind("Oskaro 1.0\ntype exit to leave\n", 0), 0u) << output;
    EXPECT_TRUE(in_order(
        output, {"Smartcard inserted...\n\nReader>", "\r\nLoading script simuscript.txt ...", "OK \r\n", "\r\n> ",
                 "00 A4 00 00 02 3F 00 \r\n", "< ", "90 00 ", "\r\n\"started", "\r\n\r\nEnd of script\r\n"}));
    EXPECT_EQ(count_of(output, "Insert a card"), 0u);

    reader->write_stdin("00b0 0000 02\n");
    EXPECT_TRUE(reader->wait_for_output("Tx: 00 B0 00 00 02 \nRx: 12 34 90 00 \nReader>", 10s)) << reader->output();
    // The prompt printed its first one before it read the line; the other follows "inserted".
    EXPECT_GE(count_of(reader->output(), "\n\nReader>"), 2u) << reader->output();

    reader->write_stdin("exit now\n");
    expect_orderly_shutdown();
    EXPECT_EQ(count_of(reader->output(), "Goodbye"), 1u);
}

TEST_F(Oskaro, WaitsForTheCardAnnouncingItOnceAndEndsAtTheEndOfInput) {
    start_reader();
    ASSERT_TRUE(reader->wait_for_output("\nInsert a card in the reader\n", 15s)) << reader->output();
    std::this_thread::sleep_for(1500ms);  // a retry or more while the card is away
    start_card("");
    ASSERT_TRUE(reader->wait_for_output("\r\nFile not found", 15s)) << reader->output();
    ASSERT_TRUE(reader->wait_for_output(kServerReady, 10s)) << reader->output();
    std::string output = reader->output();
    EXPECT_EQ(count_of(output, "\nInsert a card in the reader\n"), 1u) << output;
    EXPECT_TRUE(in_order(output, {"\nInsert a card in the reader\n", "Smartcard inserted...\n\nReader>",
                                  "\r\nLoading script simuscript.txt ...", "\r\nFile not found"}));

    reader->write_stdin("00 B0 00 00 01\n");
    EXPECT_TRUE(reader->wait_for_output("Tx: 00 B0 00 00 01 \nRx: 00 90 00 \nReader>", 10s)) << reader->output();
    reader->close_stdin();
    expect_orderly_shutdown();
}

TEST_F(Oskaro, HelpAndVersionPrintAndEndWithoutASession) {
#ifdef OSKARO_PATH
    struct Case {
        std::vector<std::string> arguments;
        std::string starts;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: oskaro\n"},
        {{"--version"}, "oskaro "},
        {{"ignored", "--version", "--help"}, "Usage: oskaro\n"},
    };
    for (const Case& c : cases) {
        testsupport::ProcessOptions options;
        options.argv = {OSKARO_PATH};
        options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
        options.merge_stderr = false;
        testsupport::ChildProcess process(options);
        EXPECT_EQ(process.wait_exit(15s), 0) << process.output();
        const std::string output = process.output();
        EXPECT_EQ(output.rfind(c.starts, 0), 0u) << output;
        EXPECT_EQ(output.find("Oskaro 1.0"), std::string::npos) << "no session: " << output;
    }
    // Nothing was left listening: a session started now has 8080 to itself.
    start_card("");
    start_reader();
    EXPECT_TRUE(reader->wait_for_output("\r\nFile not found", 15s)) << reader->output();
    EXPECT_TRUE(reader->wait_for_output(kServerReady, 10s)) << reader->output();
    reader->close_stdin();
    expect_orderly_shutdown();
#endif
}

// A FIFO or a device is no script: "read" says "File not found" at once instead of
// waiting for a writer, as the start-up script does.
TEST_F(Oskaro, ReadRefusesAFifoAtOnce) {
    ASSERT_EQ(::mkfifo((folder / "simuscript.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    start_card("");
    start_reader();
    ASSERT_TRUE(reader->wait_for_output("\r\nFile not found", 15s)) << reader->output();
    ASSERT_TRUE(reader->wait_for_output(kServerReady, 10s)) << reader->output();
    reader->write_stdin("read pipe.txt\n");
    EXPECT_TRUE(reader->wait_for_output("\r\nLoading script pipe.txt ...\r\nFile not found\nReader>", 10s))
        << reader->output();
    reader->write_stdin("read /dev/zero\n");
    EXPECT_TRUE(reader->wait_for_output("\r\nLoading script /dev/zero ...\r\nFile not found\nReader>", 10s))
        << reader->output();
    reader->close_stdin();
    expect_orderly_shutdown();
}

}  // namespace
