// A platform card on the raw link: its whole replies shaped the T=0 way for clients that
// await P3 + 2 bytes or a status word alone.
#include "emulator/card_host.h"
#include "emulator/server.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using emulator::Bytes;

// Called on the server's threads, looked at from the test's: under a lock of its own.
class ScriptedCard final : public emulator::SmartCard {
public:
    Bytes atr() const override { return {0x3B, 0x00}; }
    void reset() override {}
    Bytes transmit(std::span<const std::uint8_t> command) override {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(command.begin(), command.end());
        return reply_;
    }
    void answer_with(Bytes reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<Bytes> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> commands_;
    Bytes reply_{0x90, 0x00};
};

class RawShapingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto card = std::make_unique<ScriptedCard>();
        card_ = card.get();
        auto host = emulator::host_smart_card(std::move(card));
        emulator::ServerOptions options;
        options.endpoint = platform::loopback(0);
        options.carries_data = host->raw_data_rule();
        server_ = std::make_unique<emulator::Server>([host] { return host->responder(emulator::LinkFraming::Raw); },
                                                     std::move(options));
        ASSERT_TRUE(server_->start());
        socket_ = platform::open_tcp_socket();
        platform::set_blocking(socket_.handle(), false);
        if (platform::start_connect(socket_.handle(), platform::loopback(server_->port())) ==
            platform::ConnectStart::InProgress)
            platform::wait_connected(socket_.handle(), 5000);
        platform::set_blocking(socket_.handle(), true);
    }

    Bytes receive(std::size_t count) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (platform::wait_readable(socket_.handle(), 100) != platform::WaitResult::Ready) continue;
            std::uint8_t buffer[512];
            long n = platform::receive_some(socket_.handle(),
                                            std::span(buffer).first(std::min(count - got.size(), sizeof buffer)));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    Bytes exchange(const Bytes& command, std::size_t reply_length) {
        EXPECT_TRUE(platform::send_all(socket_.handle(), command));
        return receive(reply_length);
    }

    ScriptedCard* card_ = nullptr;
    std::unique_ptr<emulator::Server> server_;
    platform::Socket socket_;
};

TEST_F(RawShapingTest, DataForACommandWithDataWaitsForGetResponse) {
    card_->answer_with({0xA1, 0xA2, 0xA3, 0x90, 0x00});
    // VERIFY-like data in two pieces: the card gets it whole.
    ASSERT_TRUE(platform::send_all(socket_.handle(), Bytes{0x00, 0x20, 0x00, 0x81, 0x04, 0x31}));
    std::this_thread::sleep_for(20ms);  // lets the pieces arrive apart; the assembler waits for all of them
    EXPECT_EQ(exchange({0x32, 0x33, 0x34}, 2), (Bytes{0x61, 0x03}));
    ASSERT_EQ(card_->commands().size(), 1u);
    EXPECT_EQ(card_->commands()[0], (Bytes{0x00, 0x20, 0x00, 0x81, 0x04, 0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(exchange({0x00, 0xC0, 0x00, 0x00, 0x02}, 4), (Bytes{0xA1, 0xA2, 0x61, 0x01}));
    EXPECT_EQ(exchange({0x00, 0xC0, 0x00, 0x00, 0x01}, 3), (Bytes{0xA3, 0x90, 0x00}));
    EXPECT_EQ(card_->commands().size(), 1u);  // GET RESPONSE was answered from what was held
}

TEST_F(RawShapingTest, AShortReplyToAFiveByteCommandAsksForTheRightLe) {
    card_->answer_with({0x01, 0x02, 0x90, 0x00});
    EXPECT_EQ(exchange({0x00, 0xCA, 0x00, 0x6E, 0x10}, 2), (Bytes{0x6C, 0x02}));
    EXPECT_EQ(exchange({0x00, 0xCA, 0x00, 0x6E, 0x02}, 4), (Bytes{0x01, 0x02, 0x90, 0x00}));
    card_->answer_with({0x6A, 0x82});
    EXPECT_EQ(exchange({0x00, 0xB0, 0x00, 0x00, 0x10}, 2), (Bytes{0x6A, 0x82}));
}

}  // namespace
