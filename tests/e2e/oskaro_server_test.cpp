// The real oskaro serving reader protocol clients on port 8080, with the fake_card program
// on port 2020, inside a private network namespace.
#include "tests/support/output_order.h"
#include "tests/support/reader_frames.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include "readerproto/protocol.h"
#include "platform/socket.h"
#include "tests/support/text_client.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

using readerproto::ReaderCommand;
using readerproto::ReaderStatus;
using readerproto::to_byte;
using testsupport::frame_of;
using testsupport::kWorkedReply;
using testsupport::kWorkedRequest;

constexpr std::uint16_t kServerPort = 8080;

// A reader protocol client on 127.0.0.1:8080.
class Client : public testsupport::TextClient {
public:
    Client() : TextClient(kServerPort) {}
};

using testsupport::in_order;

using testsupport::count_of;

class OskaroServer : public ::testing::Test {
protected:
    testsupport::TemporaryFolder temporary{"oskaro-server-e2e"};
    const std::filesystem::path& folder = temporary.path();
    std::unique_ptr<testsupport::ChildProcess> card;

    void SetUp() override {
#if !defined(OSKARO_PATH) || !defined(FAKE_CARD_PATH)
        GTEST_SKIP() << "oskaro or fake_card not built";
#else
        platform::start_network();
        card = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{FAKE_CARD_PATH, "--port", "2020"});
        ASSERT_TRUE(card->wait_for_output("fake card listening on port 2020", 10s)) << card->output();
#endif
    }

    void TearDown() override {
        if (card) {
            card->send_signal(SIGTERM);
            card->wait_exit(5s);
        }
    }

    std::unique_ptr<testsupport::ChildProcess> start_reader() {
#ifdef OSKARO_PATH
        testsupport::ProcessOptions options;
        options.argv = {OSKARO_PATH};
        options.working_dir = folder.string();
        return std::make_unique<testsupport::ChildProcess>(options);
#else
        return nullptr;
#endif
    }

    // Starts oskaro and waits until both its server and its card link are up.
    std::unique_ptr<testsupport::ChildProcess> start_serving_reader() {
        auto reader = start_reader();
        EXPECT_TRUE(reader->wait_for_output("Network Reader ready on port 8080...\n", 10s)) << reader->output();
        EXPECT_TRUE(reader->wait_for_output("Smartcard inserted...\n", 10s)) << reader->output();
        return reader;
    }
};

TEST_F(OskaroServer, ServesTheWorkedExampleAndExitClosesTheConnectedClient) {
    auto reader = start_serving_reader();
    Client client;
    ASSERT_TRUE(client.connected());
    client.send(kWorkedRequest);
    EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
    ASSERT_TRUE(reader->wait_for_output("NET: DA 00 A4 00 00 02 3F 00 \n", 10s)) << reader->output();

    reader->write_stdin("exit\n");
    EXPECT_TRUE(client.wait_closed(15s));
    std::optional<int> code = reader->wait_exit(15s);
    ASSERT_TRUE(code.has_value()) << reader->output();
    EXPECT_EQ(*code, 0);
    std::string output = reader->output();
    EXPECT_TRUE(in_order(output, {"Oskaro 1.0\n", "type exit to leave\n", "Network Reader ready on port 8080...\n",
                                  "Connexion from 127.0.0.1\n", "Process 0 begin\n", "NET: DA 00 A4 00 00 02 3F 00 \n",
                                  "\nGoodbye...\n", "Reader down...\n", "Process 0 end\n", "End of Server Daemon\n"}));
    EXPECT_TRUE(output.ends_with("End of Server Daemon\n")) << output;
}

// A card that answers each READ BINARY with a second reply's worth of bytes after the
// reply: the surplus must never come back to the client as the next command's reply.
TEST_F(OskaroServer, SurplusOfAReplyIsNeverTakenForTheNextOne) {
    constexpr int kRounds = 10;
    const std::string read16 = "00 B0 00 00 10";
    std::string data, surplus;
    std::vector<std::uint8_t> reply_body{to_byte(ReaderStatus::StatusOk)};
    for (int i = 0; i < 16; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", i);
        data += byte;
        surplus += "EE ";
        reply_body.push_back(static_cast<std::uint8_t>(i));
    }
    reply_body.insert(reply_body.end(), {0x90, 0x00});
    const std::string good_reply = frame_of(reply_body);
    const std::string failed_reply = frame_of({to_byte(ReaderStatus::StatusFailed)});
    std::string script;
    for (int round = 0; round < kRounds; ++round) script += read16 + " => " + data + "90 00 " + surplus + "90 00\n";
    { std::ofstream(folder / "card.txt", std::ios::binary) << script; }
    card->send_signal(SIGTERM);
    ASSERT_TRUE(card->wait_exit(5s).has_value());
    card = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        FAKE_CARD_PATH, "--port", "2020", "--script", (folder / "card.txt").string(), "--silent"});
    ASSERT_TRUE(card->wait_for_output("fake card listening on port 2020", 10s)) << card->output();

    auto reader = start_serving_reader();
    Client client;
    ASSERT_TRUE(client.connected());
    const std::string request = frame_of({to_byte(ReaderCommand::CommandApdu), 0x00, 0xB0, 0x00, 0x00, 0x10});
    auto exchange = [&] {
        client.send(request);
        std::string got = client.receive(failed_reply.size());
        if (got != failed_reply) got += client.receive(good_reply.size() - got.size());
        return got;
    };
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t links_made = count_of(reader->output(), "Smartcard inserted...");
        ASSERT_EQ(exchange(), good_reply) << "round " << round << "\n" << reader->output();
        // Right after an over-answer: refused, or (had the supervisor already rebuilt the
        // link) the next true reply; never the surplus.
        std::string next = exchange();
        if (next == failed_reply) {
            ++failed;
        } else {
            ASSERT_EQ(next, good_reply) << "round " << round;
            continue;
        }
        // The link is rebuilt before the next round.
        testsupport::wait_until([&] { return count_of(reader->output(), "Smartcard inserted...") != links_made; });
        ASSERT_GT(count_of(reader->output(), "Smartcard inserted..."), links_made) << reader->output();
    }
    EXPECT_GT(failed, 0);
    reader->write_stdin("exit\n");
    EXPECT_EQ(reader->wait_exit(15s), std::optional<int>(0)) << reader->output();
}

TEST_F(OskaroServer, PortAlreadyTakenIsReportedAndThePromptStillWorks) {
    platform::Socket occupier = platform::bind_tcp_listener(platform::loopback(kServerPort));
    ASSERT_TRUE(occupier.valid());
    ASSERT_TRUE(platform::start_listening(occupier.handle(), 5));

    auto reader = start_reader();
    ASSERT_TRUE(reader->wait_for_output("Error, Server daemon !!!\n", 10s)) << reader->output();
    // The start-up script is over (there is none) before anything is typed: a line typed
    // during it would show its "Tx: " amid the script's lines.
    ASSERT_TRUE(reader->wait_for_output("File not found", 10s)) << reader->output();
    // The error line and the first prompt come from other threads and may land amid the
    // supervisor's prints, which are followed one by one.
    EXPECT_TRUE(in_order(reader->output(), {"Smartcard inserted...\n\nReader>", "\r\nLoading script simuscript.txt ...",
                                            "\r\nFile not found"}));
    reader->write_stdin("00a4 0400\n");
    EXPECT_TRUE(reader->wait_for_output("Tx: 00 A4 04 00 \nRx: 90 00 \nReader>", 10s)) << reader->output();

    reader->write_stdin("exit\n");
    std::optional<int> code = reader->wait_exit(15s);
    ASSERT_TRUE(code.has_value()) << reader->output();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(reader->output().find("Network Reader ready"), std::string::npos) << reader->output();
}

TEST_F(OskaroServer, RestartRightAfterASessionBindsAgain) {
    {
        auto first = start_serving_reader();
        Client client;
        ASSERT_TRUE(client.connected());
        client.send(kWorkedRequest);
        EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
        // oskaro closes the connection first, so its end lingers in TIME_WAIT on port 8080.
        first->write_stdin("exit\n");
        EXPECT_TRUE(client.wait_closed(15s));
        ASSERT_TRUE(first->wait_exit(15s).has_value()) << first->output();
    }

    auto second = start_serving_reader();
    EXPECT_EQ(second->output().find("Error, Server daemon"), std::string::npos) << second->output();
    Client client;
    ASSERT_TRUE(client.connected());
    client.send(kWorkedRequest);
    EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
    second->write_stdin("exit\n");
    EXPECT_EQ(second->wait_exit(15s), std::optional<int>(0)) << second->output();
}

}  // namespace
