#include "emulator/card.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "emulator/memory_file.h"
#include "emulator/server.h"
#include "platform/socket.h"
#include "tests/support/loopback_connect.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace emulator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

ServerOptions on_ephemeral_port() {
    ServerOptions options;
    options.endpoint = platform::loopback(0);
    return options;
}

// A plain client of the raw link.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(testsupport::connect_loopback(port)) {}
    bool connected() const { return socket_.valid(); }
    platform::SocketHandle handle() const { return socket_.handle(); }

    bool send(std::string_view hex) { return platform::send_all(socket_.handle(), h(hex)); }

    // Exactly count bytes, or fewer when the link closes or the time runs out.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        Bytes bytes;
        const auto deadline = Clock::now() + timeout;
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 ||
                platform::wait_readable(socket_.handle(), static_cast<int>(left)) != platform::WaitResult::Ready)
                break;
            std::uint8_t buffer[512];
            long got = platform::receive_some(socket_.handle(),
                                              std::span(buffer).first(std::min(count - bytes.size(), sizeof buffer)));
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    std::string exchange(std::string_view command, std::size_t reply_length) {
        if (!send(command)) return "send failed";
        return hex::joined(receive(reply_length));
    }

    // Nothing arrives within the time.
    bool silent_for(std::chrono::milliseconds time) {
        return platform::wait_readable(socket_.handle(), static_cast<int>(time.count())) ==
               platform::WaitResult::TimedOut;
    }

    // The emulator closed the link (whatever was still unread is thrown away).
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (platform::wait_readable(socket_.handle(), 100) != platform::WaitResult::Ready) continue;
            std::uint8_t buffer[4096];
            if (platform::receive_some(socket_.handle(), buffer) <= 0) return true;
        }
        return false;
    }

private:
    platform::Socket socket_;
};

class ServerTest : public ::testing::Test {
protected:
    void start(ServerOptions options = {}) {
        options.endpoint = platform::loopback(0);
        server_ = std::make_unique<Server>(card_, std::move(options));
        ASSERT_TRUE(server_->start());
    }
    std::unique_ptr<Client> connect() {
        auto client = std::make_unique<Client>(server_->port());
        EXPECT_TRUE(client->connected());
        return client;
    }
    bool wait_open_connections(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (server_->open_connections() == count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    Card card_;
    std::unique_ptr<Server> server_;
};

// The log promises each connection's own commands in the order they were answered, once
// each, and an event is recorded before its reply goes out: a command sent once another
// client's reply has arrived is logged after that reply's command.
TEST_F(ServerTest, TwoClientsShareOneCardEachWithItsOwnSession) {
    std::mutex mutex;
    std::condition_variable logged_more;
    std::map<unsigned, std::vector<std::string>> logged;  // commands, per connection
    std::vector<unsigned> connections_in_order;
    std::size_t events = 0;
    ServerOptions options;
    options.on_apdu = [&](const ApduEvent& event) {
        std::lock_guard lock(mutex);
        logged[event.connection].push_back(hex::joined(event.command));
        connections_in_order.push_back(event.connection);
        ++events;
        logged_more.notify_all();
    };
    start(std::move(options));
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(wait_open_connections(2));

    EXPECT_EQ(a->exchange("00 D6 00 00 02 AB CD", 2), "90 00");
    EXPECT_EQ(b->exchange("00 B0 00 00 02", 4), "AB CD 90 00");
    EXPECT_EQ(b->exchange("00 D0 00 02 01 EF", 2), "90 00");
    EXPECT_EQ(a->exchange("00 B0 00 00 03", 5), "AB CD EF 90 00");

    EXPECT_EQ(a->exchange("00 A4 00 00 02 3F 00", 2), "61 0C");
    EXPECT_EQ(b->exchange("00 C0 00 00 0C", 2), "69 85");
    EXPECT_EQ(a->exchange("00 C0 00 00 0C", 14), "62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00");
    EXPECT_TRUE(a->silent_for(200ms));
    EXPECT_TRUE(b->silent_for(1ms));

    std::unique_lock lock(mutex);
    ASSERT_TRUE(logged_more.wait_for(lock, 10s, [&] { return events >= 7; }));
    EXPECT_EQ(events, 7u);
    EXPECT_EQ(logged, (std::map<unsigned, std::vector<std::string>>{
                          {1, {"00 D6 00 00 02 AB CD", "00 B0 00 00 03", "00 A4 00 00 02 3F 00", "00 C0 00 00 0C"}},
                          {2, {"00 B0 00 00 02", "00 D0 00 02 01 EF", "00 C0 00 00 0C"}}}));
    // Each command here was sent only after the previous reply had arrived.
    EXPECT_EQ(connections_in_order, (std::vector<unsigned>{1, 2, 2, 1, 1, 2, 1}));
}

TEST_F(ServerTest, ClientsWorkingAtOnceSeeConsistentMemory) {
    start();
    constexpr int kClients = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(server_->port());
            for (int round = 0; round < 100; ++round) {
                // Each client owns the 256 bytes at offset c * 256.
                const auto owner = static_cast<std::uint8_t>(c);
                const auto value = static_cast<std::uint8_t>(round);
                const std::string write = hex::joined(Bytes{0x00, 0xD6, owner, 0x00, 0x02, owner, value});
                const std::string read = hex::joined(Bytes{0x00, 0xB0, owner, 0x00, 0x02});
                if (client.exchange(write, 2) != "90 00" ||
                    client.exchange(read, 4) != hex::joined(Bytes{owner, value, 0x90, 0x00}))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

// Reads of the memory run side by side; a write runs alone, so no read sees half of one.
TEST_F(ServerTest, ReadsAtOnceNeverSeeHalfAWrite) {
    start();
    constexpr int kReaders = 3;
    constexpr std::size_t kSpan = 128;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        Client client(server_->port());
        for (int round = 1; round <= 2000; ++round) {
            Bytes write{0x00, 0xD6, 0x00, 0x00, static_cast<std::uint8_t>(kSpan)};
            write.insert(write.end(), kSpan, static_cast<std::uint8_t>(round));
            if (client.exchange(hex::joined(write), 2) != "90 00") ++torn;
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            Client client(server_->port());
            const std::string read = hex::joined(Bytes{0x00, 0xB0, 0x00, 0x00, static_cast<std::uint8_t>(kSpan)});
            while (writing) {
                client.send(read);
                const Bytes reply = client.receive(kSpan + 2);
                if (reply.size() != kSpan + 2 || std::count(reply.begin(), reply.begin() + kSpan, reply[0]) != kSpan)
                    ++torn;
            }
        });
    }
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(ServerTest, CommandSplitAcrossPacketsIsAnsweredOnce) {
    ServerOptions options;
    options.assembly_timeout = 5s;
    start(std::move(options));
    auto client = connect();

    ASSERT_TRUE(client->send("00 D6 00 10"));
    EXPECT_TRUE(client->silent_for(100ms));
    ASSERT_TRUE(client->send("03 41"));
    EXPECT_TRUE(client->silent_for(100ms));
    ASSERT_TRUE(client->send("42 43"));
    EXPECT_EQ(hex::joined(client->receive(2)), "90 00");
    EXPECT_TRUE(client->silent_for(200ms));

    ASSERT_TRUE(client->send("00 B0"));
    EXPECT_TRUE(client->silent_for(100ms));
    ASSERT_TRUE(client->send("00 10 03"));
    EXPECT_EQ(hex::joined(client->receive(5)), "41 42 43 90 00");
    EXPECT_TRUE(client->silent_for(200ms));
}

TEST_F(ServerTest, IncompleteCommandIsAnsweredWhenTheInputGoesQuiet) {
    ServerOptions options;
    options.assembly_timeout = 100ms;
    start(std::move(options));
    auto client = connect();
    EXPECT_EQ(client->exchange("00 D6 00 00 04 01", 2), "67 00");
    EXPECT_EQ(client->exchange("00 B0", 2), "67 00");
    EXPECT_TRUE(client->silent_for(300ms));
    EXPECT_EQ(client->exchange("00 B0 00 00 01", 3), "00 90 00");
}

TEST_F(ServerTest, GarbageGetsStatusWordsAndHurtsNobody) {
    ServerOptions options;
    options.assembly_timeout = 20ms;
    start(std::move(options));
    auto bystander = connect();
    EXPECT_EQ(bystander->exchange("00 D6 00 00 02 5A 5A", 2), "90 00");
    const Bytes before(card_.memory().begin(), card_.memory().end());

    auto garbage = connect();
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> piece(1, 700);
    Bytes stream(64 * 1024);
    for (auto& b : stream) b = static_cast<std::uint8_t>(byte(generator) | 0x80);  // no class 00: nothing is written
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(piece(generator)), stream.size() - at);
        ASSERT_TRUE(platform::send_all(garbage->handle(), std::span(stream).subspan(at, size)));
        at += size;
        if (at % 3 == 0) std::this_thread::sleep_for(1ms);
    }
    // Every answer is a 2-byte status word of a refused command.
    Bytes replies = garbage->receive(2, 5s);
    EXPECT_EQ(hex::joined(replies), "6E 00");
    EXPECT_EQ(bystander->exchange("00 B0 00 00 02", 4), "5A 5A 90 00");
    garbage.reset();
    ASSERT_TRUE(wait_open_connections(1));
    server_->stop();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), card_.memory().begin(), card_.memory().end()));
}

// Replies go out without waiting, and never under the card's lock: a client that leaves
// megabytes unread holds up nobody, and is dropped once the system will take no more for it.
TEST_F(ServerTest, ClientThatNeverReadsDoesNotHoldUpOthers) {
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t greedy_answers = 0;
    ServerOptions options;
    options.on_apdu = [&](const ApduEvent& event) {
        if (event.connection != 1) return;
        std::lock_guard lock(mutex);
        ++greedy_answers;
        answered.notify_all();
    };
    start(std::move(options));
    auto greedy = connect();
    auto polite = connect();
    constexpr std::size_t kUnread = 4000;  // about 1 MB of replies
    std::thread flood([&] {
        // One command at a time, each answered before the next goes, so that the replies pile
        // up instead of the commands merging into one.
        const Bytes challenge = h("00 84 00 00 00");
        for (std::size_t sent = 1; sent <= kUnread; ++sent) {
            if (!platform::send_all(greedy->handle(), challenge)) break;
            std::unique_lock lock(mutex);
            if (!answered.wait_for(lock, 10s, [&] { return greedy_answers >= sent; })) break;
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(polite->exchange("00 B0 00 00 01", 3), "00 90 00") << "exchange " << i;
        std::this_thread::sleep_for(10ms);
    }
    flood.join();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(greedy_answers, kUnread);
    }
    EXPECT_EQ(polite->exchange("00 B0 00 00 01", 3), "00 90 00");
    auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
}

TEST_F(ServerTest, StopClosesIdleAndHalfSentLinks) {
    ServerOptions options;
    options.assembly_timeout = 60s;
    start(std::move(options));
    auto idle = connect();
    auto half = connect();
    ASSERT_TRUE(half->send("00 D6 00 00 04 01"));
    ASSERT_TRUE(wait_open_connections(2));

    auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(idle->closed_within(5s));
    EXPECT_TRUE(half->closed_within(5s));
    EXPECT_EQ(card_.memory()[0], 0);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreClosedOnArrival) {
    ServerOptions options;
    options.max_connections = 2;
    start(std::move(options));
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(wait_open_connections(2));
    Client third(server_->port());
    EXPECT_TRUE(third.closed_within(5s));
    EXPECT_EQ(first->exchange("00 B0 00 00 01", 3), "00 90 00");
    second.reset();
    ASSERT_TRUE(wait_open_connections(1));
    Client fourth(server_->port());
    EXPECT_EQ(fourth.exchange("00 B0 00 00 01", 3), "00 90 00");
}

TEST_F(ServerTest, TakenPortIsReported) {
    start();
    ServerOptions options;
    options.endpoint = platform::loopback(server_->port());
    Server second(card_, options);
    EXPECT_FALSE(second.start());
}

TEST(ServerRestartTest, MemoryFileKeepsWritesAcrossARestart) {
    testsupport::TemporaryFolder folder("cardemu-restart");
    const std::string path = (folder.path() / "card.bin").string();
    auto persist = [&](std::span<const std::uint8_t> memory) { return save_memory_file(path, memory).ok(); };
    {
        Card card(Bytes(kMemorySize, 0), persist);
        Server server(card, on_ephemeral_port());
        ASSERT_TRUE(server.start());
        Client client(server.port());
        EXPECT_EQ(client.exchange("00 D6 FF FD 03 11 22 33", 2), "90 00");
    }
    {
        LoadResult loaded = load_memory_file(path, kMemorySize);
        ASSERT_TRUE(loaded) << loaded.failure().message;
        Card card(loaded.value(), persist);
        Server server(card, on_ephemeral_port());
        ASSERT_TRUE(server.start());
        Client client(server.port());
        EXPECT_EQ(client.exchange("00 B0 FF FC 04", 6), "00 11 22 33 90 00");
    }
}

}  // namespace
}  // namespace emulator
