#include "emulator/card.h"
#include "emulator/control_address.h"
#include "emulator/control_channel.h"
#include "emulator/fault_plan.h"
#include "emulator/server.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "tests/support/loopback_connect.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace emulator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

// READ BINARY of 4 bytes from the memory card's fresh memory, and its reply.
constexpr std::string_view kRead = "00 B0 00 00 04";
constexpr std::string_view kReadReply = "00 00 00 00 90 00";
constexpr std::size_t kReadReplyLength = 6;

class Client {
public:
    explicit Client(std::uint16_t port) : socket_(testsupport::connect_loopback(port)) {}
    bool connected() const { return socket_.valid(); }
    bool send(const Bytes& bytes) { return platform::send_all(socket_.handle(), bytes); }

    // Up to count bytes: fewer when the link closes or nothing more comes within timeout.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        Bytes bytes;
        while (bytes.size() < count) {
            if (platform::wait_readable(socket_.handle(), static_cast<int>(timeout.count())) !=
                platform::WaitResult::Ready)
                break;
            std::uint8_t buffer[512];
            long got = platform::receive_some(socket_.handle(),
                                              std::span(buffer).first(std::min(count - bytes.size(), sizeof buffer)));
            if (got <= 0) {
                closed_ = true;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }
    std::string exchange(std::string_view command, std::size_t reply_length = kReadReplyLength,
                         std::chrono::milliseconds timeout = 10s) {
        if (!send(h(command))) return "send failed";
        return hex::joined(receive(reply_length, timeout));
    }
    bool silent_for(std::chrono::milliseconds time) {
        return platform::wait_readable(socket_.handle(), static_cast<int>(time.count())) ==
               platform::WaitResult::TimedOut;
    }
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!closed_ && Clock::now() < deadline) receive(4096, 100ms);
        return closed_;
    }

private:
    platform::Socket socket_;
    bool closed_ = false;
};

// Both links of one memory card with one fault plan, and a dispatcher for the commands.
class FaultTest : public ::testing::Test {
protected:
    FaultTest() {
        for (auto framing : {LinkFraming::Raw, LinkFraming::Framed}) {
            ServerOptions options;
            options.endpoint = platform::loopback(0);
            options.framing = framing;
            options.faults = plan_;
            auto& link = framing == LinkFraming::Raw ? raw_ : framed_;
            link = std::make_unique<Server>(card_, std::move(options));
            EXPECT_TRUE(link->start());
        }
        CardPresence presence;
        presence.remove = [this] {
            raw_->stop("the card is removed");
            framed_->stop("the card is removed");
        };
        presence.insert = [this] { return raw_->start() && framed_->start(); };
        dispatcher_ = std::make_shared<ControlDispatcher>(plan_, std::move(presence));
    }
    ~FaultTest() override { dispatcher_->close(); }

    void command(const std::string& line) {
        const std::string answer = dispatcher_->execute(line);
        ASSERT_TRUE(answer.starts_with("ok")) << line << ": " << answer;
    }
    std::unique_ptr<Client> connect_raw() {
        auto client = std::make_unique<Client>(raw_->port());
        EXPECT_TRUE(client->connected());
        return client;
    }

    Card card_;
    std::shared_ptr<FaultPlan> plan_ = std::make_shared<FaultPlan>();
    std::unique_ptr<Server> raw_;
    std::unique_ptr<Server> framed_;
    std::shared_ptr<ControlDispatcher> dispatcher_;
};

// Each fault hits the exchange it names, counted from when it is armed, and only that one.
TEST_F(FaultTest, ReplyFaultsHitTheExchangesTheyName) {
    auto client = connect_raw();
    EXPECT_EQ(client->exchange(kRead), kReadReply);  // before arming: not counted from
    command("answer 2 6F00");
    command("truncate 3 2");
    command("garbage 4");
    command("answer 5 6A 82 times 2");
    EXPECT_EQ(client->exchange(kRead), kReadReply);
    EXPECT_EQ(client->exchange(kRead, 2), "6F 00");
    EXPECT_EQ(client->exchange(kRead, kReadReplyLength, 300ms), "00 00");  // the rest never comes
    EXPECT_EQ(client->exchange(kRead).size(), std::string(kReadReply).size());
    EXPECT_EQ(client->exchange(kRead, 2), "6A 82");
    EXPECT_EQ(client->exchange(kRead, 2), "6A 82");
    EXPECT_EQ(client->exchange(kRead), kReadReply);
    const std::string status = dispatcher_->execute("status");
    EXPECT_NE(status.find("exchanges 8, faults fired 5, removals 0"), std::string::npos) << status;
    EXPECT_NE(status.find("armed: nothing"), std::string::npos) << status;
}

// Exchanges on both links count as one sequence, and clear disarms what is left.
TEST_F(FaultTest, BothLinksShareTheCountAndClearDisarms) {
    auto raw = connect_raw();
    Client framed(framed_->port());
    ASSERT_TRUE(framed.connected());
    command("answer 2 6F00");
    command("answer 4 6F00");
    EXPECT_EQ(raw->exchange(kRead), kReadReply);
    EXPECT_EQ(framed.exchange("00 05 00 B0 00 00 04", 2), "00 02");
    EXPECT_EQ(hex::joined(framed.receive(2)), "6F 00");
    command("clear");
    EXPECT_EQ(raw->exchange(kRead), kReadReply);
    EXPECT_EQ(raw->exchange(kRead), kReadReply);
}

TEST_F(FaultTest, DropLinkClosesTheConnectionMidReply) {
    Client framed(framed_->port());
    ASSERT_TRUE(framed.connected());
    command("drop-link 1");
    ASSERT_TRUE(framed.send(h("00 05 00 B0 00 00 04")));
    const Bytes part = framed.receive(2 + kReadReplyLength);
    EXPECT_EQ(hex::joined(part), "00 06 00 00");  // half the frame
    EXPECT_TRUE(framed.closed_within(10s));
    Client next(framed_->port());  // the card itself stays
    EXPECT_EQ(next.exchange("00 05 00 B0 00 00 04", 8), "00 06 " + std::string(kReadReply));
}

TEST_F(FaultTest, DelayHoldsEveryReplyUntilEnded) {
    auto client = connect_raw();
    command("delay 300ms");
    for (int i = 0; i < 2; ++i) {
        const auto sent = Clock::now();
        EXPECT_EQ(client->exchange(kRead), kReadReply);
        EXPECT_GE(Clock::now() - sent, 300ms);
    }
    command("delay 0ms");
    EXPECT_NE(dispatcher_->execute("status").find("armed: nothing"), std::string::npos);
}

// A stalled reply never comes; removing the card closes the link and frees its thread.
TEST_F(FaultTest, StalledReplyEndsWithTheCard) {
    auto client = connect_raw();
    command("stall");
    ASSERT_TRUE(client->send(h(kRead)));
    EXPECT_TRUE(client->silent_for(300ms));
    command("remove");
    EXPECT_TRUE(client->closed_within(10s));
    command("insert");
    EXPECT_EQ(connect_raw()->exchange(kRead), kReadReply);
}

TEST_F(FaultTest, RemovedCardClosesLinksAndStopsListening) {
    auto client = connect_raw();
    EXPECT_EQ(client->exchange(kRead), kReadReply);
    const std::uint16_t port = raw_->port();
    command("remove");
    EXPECT_TRUE(client->closed_within(10s));
    EXPECT_FALSE(Client(port).connected());
    EXPECT_FALSE(Client(framed_->port()).connected());
    EXPECT_EQ(dispatcher_->execute("remove"), "ok card removed\n");  // already out: nothing more
    command("insert");
    EXPECT_EQ(dispatcher_->execute("insert"), "ok card already in\n");
    EXPECT_EQ(raw_->port(), port);
    EXPECT_EQ(connect_raw()->exchange(kRead), kReadReply);
    EXPECT_NE(dispatcher_->execute("status").find("removals 1"), std::string::npos);
}

TEST_F(FaultTest, RemoveForPutsTheCardBackByItself) {
    command("remove-for 200ms");
    EXPECT_FALSE(Client(raw_->port()).connected());
    EXPECT_TRUE(testsupport::wait_until([&] { return Client(raw_->port()).connected(); }));
    EXPECT_NE(dispatcher_->execute("status").find("card in"), std::string::npos);
    // An insert before the time is up ends the wait for it.
    command("remove-for 1s");
    command("insert");
    command("remove");
    std::this_thread::sleep_for(1500ms);  // long past the first remove-for: it must not fire
    EXPECT_FALSE(Client(raw_->port()).connected());
}

// The local socket: any number of lines per connection, each answered, bad ones refused.
TEST_F(FaultTest, ControlSocketAnswersEachLine) {
    if (!platform::has_local_sockets()) GTEST_SKIP() << "no local sockets in this build";
    testsupport::TemporaryFolder folder("cardemu-control");
    const std::string path = (folder.path() / "control").string();
    auto channel = ControlChannel::open(path, dispatcher_);
    ASSERT_TRUE(channel) << channel.failure().message();
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(path).permissions() & (perms::group_all | perms::others_all), perms::none);
    EXPECT_FALSE(ControlChannel::open(path, dispatcher_));  // in use

    auto socket = platform::connect_local(path);
    ASSERT_TRUE(socket);
    const std::string lines = "answer 1 6F00\nbogus\n" + std::string(300, 'x') + "\nstatus\n";
    ASSERT_TRUE(platform::send_all(socket.value().handle(), platform::as_bytes(std::span<const char>(lines))));
    std::string answers;
    platform::set_receive_timeout(socket.value().handle(), 10'000);
    while (answers.find("card in\nok\n") == std::string::npos) {
        std::array<std::uint8_t, 512> buffer{};
        long got = platform::receive_some(socket.value().handle(), buffer);
        ASSERT_GT(got, 0) << answers;
        answers.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
    EXPECT_EQ(answers,
              "ok answer 6F 00, once from exchange 1\n"
              "error: unknown command 'bogus' (expected remove, insert, remove-for, delay, stall, answer, truncate, "
              "drop-link, garbage, status or clear)\n"
              "error: the line is longer than 256 characters\n"
              "exchanges 0, faults fired 0, removals 0\n"
              "armed: answer 6F 00, from exchange 1, 1 left\n"
              "card in\nok\n");
    channel.value()->stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

std::string read_answer(platform::SocketHandle socket) {
    std::string answer;
    platform::set_receive_timeout(socket, 10'000);
    while (!answer.ends_with("ok\n") && answer.find("error:") == std::string::npos) {
        std::array<std::uint8_t, 512> buffer{};
        long got = platform::receive_some(socket, buffer);
        if (got <= 0) break;
        answer.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
    return answer;
}

// The loopback form, the one a build without local sockets has: a free port on 127.0.0.1.
TEST_F(FaultTest, ControlPortOnLoopbackAnswersLines) {
    auto channel = ControlChannel::open("tcp:0", dispatcher_);
    ASSERT_TRUE(channel) << channel.failure().message();
    const std::uint16_t port = channel.value()->port();
    ASSERT_NE(port, 0);
    for (const std::string& where : {"tcp:" + std::to_string(port), "127.0.0.1:" + std::to_string(port)}) {
        auto address = parse_control_address(where);
        ASSERT_TRUE(address) << where;
        auto socket = connect_control(address.value());
        ASSERT_TRUE(socket) << where << ": " << socket.failure().message();
        ASSERT_TRUE(
            platform::send_all(socket.value().handle(), platform::as_bytes(std::span<const char>("status\n", 7))));
        EXPECT_NE(read_answer(socket.value().handle()).find("card in\nok\n"), std::string::npos) << where;
    }
    channel.value()->stop();
    EXPECT_FALSE(connect_control(ControlAddress{{}, port}));
    EXPECT_FALSE(parse_control_address("tcp:65536"));
    EXPECT_FALSE(parse_control_address("127.0.0.1:x"));
    EXPECT_EQ(parse_control_address("/run/x:1").value().path, "/run/x:1");
}

// Several cards behind one channel: each line names its card; status speaks for all.
TEST(CardSetControlTest, EachLineGoesToTheCardItNames) {
    std::vector<int> removals(2, 0);
    std::vector<std::shared_ptr<ControlDispatcher>> cards;
    for (int k = 0; k < 2; ++k) {
        CardPresence presence;
        presence.remove = [&removals, k] { ++removals[static_cast<std::size_t>(k)]; };
        presence.insert = [] { return true; };
        cards.push_back(std::make_shared<ControlDispatcher>(std::make_shared<FaultPlan>(), std::move(presence)));
    }
    CardSetControl control(cards);
    EXPECT_EQ(control.execute("card 2 remove"), "ok card removed\n");
    EXPECT_EQ(removals, (std::vector<int>{0, 1}));
    EXPECT_EQ(control.execute("  card  1   answer 1 6F00"), "ok answer 6F 00, once from exchange 1\n");
    EXPECT_EQ(control.execute("remove"), "error: say which card: card K COMMAND, K from 1 to 2\n");
    EXPECT_EQ(control.execute("card 3 remove"), "error: no card '3' (cards 1 to 2)\n");
    EXPECT_EQ(control.execute("card x remove"), "error: no card 'x' (cards 1 to 2)\n");
    EXPECT_EQ(control.execute("status"),
              "card 1: exchanges 0, faults fired 0, removals 0\n"
              "card 1: armed: answer 6F 00, from exchange 1, 1 left\n"
              "card 1: card in\n"
              "card 2: exchanges 0, faults fired 0, removals 1\n"
              "card 2: armed: nothing\n"
              "card 2: card removed\n"
              "ok\n");
    EXPECT_EQ(removals, (std::vector<int>{0, 1}));

    // One card: lines need not name it.
    CardSetControl single({cards.front()});
    EXPECT_EQ(single.execute("status").substr(0, 9), "exchanges");
    for (auto& card : cards) card->close();
}

}  // namespace
}  // namespace emulator
