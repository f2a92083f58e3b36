// The framed link end to end in one process: cardemu's framed server in front of the memory
// card and of a platform card, and the pcscd driver's FramedLink as its client.
#include "emulator/card.h"
#include "emulator/card_host.h"
#include "emulator/server.h"
#include "framedlink/frame_socket.h"
#include "pcsc/framed_link.h"
#include "platform/socket.h"
#include "tests/support/loopback_connect.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using emulator::Bytes;

// Called on the server's threads, looked at from the test's: under a lock of its own.
class FakeCard final : public emulator::SmartCard {
public:
    Bytes atr() const override { return {0x3B, 0x80, 0x01, 0x81}; }  // T=1 only
    void reset() override {
        std::lock_guard lock(mutex_);
        ++resets_;
    }
    Bytes transmit(std::span<const std::uint8_t> command) override {
        std::lock_guard lock(mutex_);
        last_command_.assign(command.begin(), command.end());
        return reply_;
    }
    int resets() {
        std::lock_guard lock(mutex_);
        return resets_;
    }
    Bytes last_command() {
        std::lock_guard lock(mutex_);
        return last_command_;
    }
    void answer_with(Bytes reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

private:
    std::mutex mutex_;
    int resets_ = 0;
    Bytes last_command_;
    Bytes reply_{0x90, 0x00};
};

platform::Socket connect_to(std::uint16_t port) { return testsupport::connect_loopback(port); }

Bytes exchange(platform::SocketHandle socket, const Bytes& message) {
    EXPECT_TRUE(framedlink::send_message(socket, message));
    auto received = framedlink::receive_message(socket, 10s);
    return received.message ? received.message.value() : Bytes{};
}

class FramedServerTest : public ::testing::Test {
protected:
    void serve(std::shared_ptr<emulator::CardHost> host, std::chrono::milliseconds frame_timeout = 5s) {
        emulator::ServerOptions options;
        options.endpoint = platform::loopback(0);
        options.framing = emulator::LinkFraming::Framed;
        options.frame_timeout = frame_timeout;
        server_ = std::make_unique<emulator::Server>([host] { return host->responder(emulator::LinkFraming::Framed); },
                                                     std::move(options));
        ASSERT_TRUE(server_->start());
    }
    std::unique_ptr<emulator::Server> server_;
};

TEST_F(FramedServerTest, TheMemoryCardTakesExtendedReadsAndWritesWhole) {
    emulator::Card card;
    serve(emulator::host_memory_card(card, {0x3B, 0x00}));
    platform::Socket client = connect_to(server_->port());
    Bytes write{0x00, 0xD6, 0x01, 0x00, 0x00, 0x10, 0x00};
    for (int i = 0; i < 4096; ++i) write.push_back(static_cast<std::uint8_t>(i * 5));
    EXPECT_EQ(exchange(client.handle(), write), (Bytes{0x90, 0x00}));
    Bytes read = exchange(client.handle(), {0x00, 0xB0, 0x01, 0x00, 0x00, 0x10, 0x00});
    ASSERT_EQ(read.size(), 4098u);
    EXPECT_TRUE(std::equal(read.begin(), read.end() - 2, write.begin() + 7));
    EXPECT_EQ(Bytes(read.end() - 2, read.end()), (Bytes{0x90, 0x00}));
    // Short commands as T=1 carries them: a case 4 SELECT gets its FCP at once.
    Bytes fcp = exchange(client.handle(), {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00});
    ASSERT_GE(fcp.size(), 4u);
    EXPECT_EQ(fcp[0], 0x62);
    EXPECT_EQ(Bytes(fcp.end() - 2, fcp.end()), (Bytes{0x90, 0x00}));
    // Past the end: what is there and 62 82; Le 00 00 asks for 65,536 bytes, more than a
    // frame holds, so what fits goes and 62 82 says it ended early.
    Bytes tail = exchange(client.handle(), {0x00, 0xB0, 0xFF, 0xF0, 0x00, 0x00, 0x20});
    EXPECT_EQ(tail.size(), 0x10u + 2);
    EXPECT_EQ(Bytes(tail.end() - 2, tail.end()), (Bytes{0x62, 0x82}));
    Bytes all = exchange(client.handle(), {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(all.size(), framedlink::kLongestMessage);
    EXPECT_EQ(Bytes(all.end() - 2, all.end()), (Bytes{0x62, 0x82}));
    EXPECT_EQ(exchange(client.handle(), {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00}), (Bytes{0x67, 0x00}));
}

TEST_F(FramedServerTest, ControlsResetTheCardAndOnlyTheAtrIsAnswered) {
    auto card = std::make_unique<FakeCard>();
    FakeCard& fake = *card;
    serve(emulator::host_smart_card(std::move(card)));
    platform::Socket client = connect_to(server_->port());
    for (std::uint8_t control : Bytes{0x00, 0x01, 0x02, 0x03})
        ASSERT_TRUE(framedlink::send_message(client.handle(), Bytes{control}));
    EXPECT_EQ(exchange(client.handle(), {0x04}), (Bytes{0x3B, 0x80, 0x01, 0x81}));
    EXPECT_EQ(fake.resets(), 2);  // power on and reset; power off and the unknown 03 change nothing
    fake.answer_with({0x01, 0x02, 0x90, 0x00});
    EXPECT_EQ(exchange(client.handle(), {0x80, 0xCA, 0x00, 0x6E, 0x00}), (Bytes{0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(fake.last_command(), (Bytes{0x80, 0xCA, 0x00, 0x6E, 0x00}));
}

TEST_F(FramedServerTest, AMessageLeftIncompleteDropsTheConnection) {
    emulator::Card card;
    serve(emulator::host_memory_card(card, {0x3B, 0x00}), 200ms);
    platform::Socket client = connect_to(server_->port());
    ASSERT_TRUE(platform::send_all(client.handle(), Bytes{0x00, 0x05, 0x00, 0xB0}));
    std::uint8_t byte = 0;
    ASSERT_EQ(platform::wait_readable(client.handle(), 10000), platform::WaitResult::Ready);
    EXPECT_EQ(platform::receive_some(client.handle(), std::span(&byte, 1)), 0);
}

TEST_F(FramedServerTest, TheDriversLinkReadsTheAtrChoosesT1AndResets) {
    auto card = std::make_unique<FakeCard>();
    FakeCard& fake = *card;
    serve(emulator::host_smart_card(std::move(card)));
    pcsc::FramedLink link(platform::loopback(server_->port()));
    ASSERT_TRUE(link.open());
    EXPECT_EQ(link.card_atr(), (Bytes{0x3B, 0x80, 0x01, 0x81}));
    EXPECT_FALSE(link.select(pcsc::Protocol::T0));
    EXPECT_TRUE(link.select(pcsc::Protocol::T1));

    Bytes long_reply(5000, 0x77);
    long_reply.push_back(0x90);
    long_reply.push_back(0x00);
    fake.answer_with(long_reply);
    Bytes command{0x00, 0xB0, 0x00, 0x00, 0x00, 0x13, 0x88};
    std::vector<std::uint8_t> reply(65548);
    pcsc::TransmitResult result = link.transmit(command, reply);
    EXPECT_EQ(result.status, pcsc::TransmitStatus::Done);
    EXPECT_EQ(result.length, 5002u);
    EXPECT_EQ(fake.last_command(), command);
    // A reply larger than the caller's buffer: its length, nothing copied.
    std::vector<std::uint8_t> small(258, 0);
    result = link.transmit(command, small);
    EXPECT_EQ(result.length, 5002u);
    EXPECT_EQ(small[0], 0);

    const int before = fake.resets();
    ASSERT_TRUE(link.restart());
    EXPECT_EQ(fake.resets(), before + 1);
    EXPECT_TRUE(link.is_open());
    EXPECT_EQ(link.transmit(Bytes(framedlink::kLongestMessage + 1, 0), reply).status, pcsc::TransmitStatus::TooLong);
}

TEST_F(FramedServerTest, TheDriversLinkGivesUpOnACardThatNeverAnswers) {
    // A listener that accepts and says nothing: the ATR never comes.
    platform::Socket listener = platform::bind_tcp_listener(platform::loopback(0));
    ASSERT_TRUE(platform::start_listening(listener.handle(), 4));
    pcsc::FramedLink link(platform::loopback(platform::local_port(listener.handle())));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.open());
    EXPECT_FALSE(link.is_open());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
