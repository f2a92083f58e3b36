// Both sides of vsmartcard's reader protocol against fake peers on ephemeral ports: the kit's
// card in a fake virtual reader (cardemu --vicc), and fake vicc-protocol cards, good and
// hostile, behind cardemu's raw and framed links (cardemu --vpcd).
#include "emulator/card.h"
#include "emulator/card_host.h"
#include "emulator/vicc_client.h"
#include "emulator/vpcd_server.h"
#include "framedlink/frame_socket.h"
#include "hex/pairs.h"
#include "platform/socket.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace emulator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::wait_until;

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

const Bytes kCardAtr = h("3B 80 80 01 01");

platform::Socket listener_on_ephemeral_port(std::uint16_t& port) {
    platform::start_network();
    platform::Socket listener = platform::bind_tcp_listener(platform::loopback(0));
    EXPECT_TRUE(listener.valid() && platform::start_listening(listener.handle(), 8));
    port = platform::local_port(listener.handle());
    return listener;
}

std::optional<platform::Socket> accept_within(platform::SocketHandle listener, std::chrono::milliseconds bound = 10s) {
    if (platform::wait_readable(listener, static_cast<int>(bound.count())) != platform::WaitResult::Ready)
        return std::nullopt;
    auto accepted = platform::accept_connection(listener);
    if (!accepted) return std::nullopt;
    return std::move(accepted->socket);
}

// As vpcd sends: the length, then the bytes, in two sends.
bool send_in_two(platform::SocketHandle socket, const Bytes& message) {
    const Bytes frame = *framedlink::encode_frame(message);
    return platform::send_all(socket, std::span(frame).first(2)) &&
           platform::send_all(socket, std::span(frame).subspan(2));
}

Bytes receive_or_empty(platform::SocketHandle socket, std::chrono::milliseconds bound = 10s) {
    auto received = framedlink::receive_message(socket, bound);
    return received.message ? received.message.value() : Bytes{};
}

// --- cardemu --vicc: the kit's memory card in a fake reader -------------------------------

TEST(ViccClient, AnswersTheReadersControlsAndApdusAndComesBackAfterTheReaderLeaves) {
    std::uint16_t port = 0;
    platform::Socket reader = listener_on_ephemeral_port(port);
    Card card(Bytes(kMemorySize, 0x5A), {});
    ViccClientOptions options;
    options.reader = platform::loopback(port);
    options.first_retry = 10ms;
    ViccClient client(host_memory_card(card, h("3B 00")), options);
    client.start();

    for (unsigned round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto link = accept_within(reader.handle());
        ASSERT_TRUE(link);
        const auto socket = link->handle();
        for (const Bytes& control : {h("00"), h("01"), h("02")}) ASSERT_TRUE(send_in_two(socket, control));
        ASSERT_TRUE(send_in_two(socket, {0x04}));
        EXPECT_EQ(receive_or_empty(socket), h("3B 00"));
        ASSERT_TRUE(send_in_two(socket, h("00 D6 00 00 02 AA BB")));
        EXPECT_EQ(receive_or_empty(socket), h("90 00"));
        // The whole reply at once, never 61 XX: 256 bytes and 90 00.
        ASSERT_TRUE(send_in_two(socket, h("00 B0 00 00 00")));
        const Bytes read = receive_or_empty(socket);
        ASSERT_EQ(read.size(), 258u);
        EXPECT_EQ(read[0], 0xAA);
        EXPECT_EQ(read[2], 0x5A);
        // An unknown control gets no answer, and the link goes on.
        ASSERT_TRUE(send_in_two(socket, {0x7E}));
        ASSERT_TRUE(send_in_two(socket, {0x04}));
        EXPECT_EQ(receive_or_empty(socket), h("3B 00"));
        EXPECT_TRUE(wait_until([&] { return client.connections() == round; }));
    }  // the reader closes the link: the card connects again
    client.stop();
}

TEST(ViccClient, WaitsForAReaderThatIsNotThereYetAndStopsPromptly) {
    std::uint16_t port = 0;
    { platform::Socket taken = listener_on_ephemeral_port(port); }  // free again: nothing listens
    Card card(Bytes(kMemorySize, 0), {});
    ViccClientOptions options;
    options.reader = platform::loopback(port);
    options.first_retry = 10ms;
    options.longest_retry = 40ms;
    ViccClient client(host_memory_card(card, h("3B 00")), options);
    client.start();
    std::this_thread::sleep_for(100ms);  // a few failed attempts; nothing to wait for
    platform::Socket reader = platform::bind_tcp_listener(platform::loopback(port));
    ASSERT_TRUE(reader.valid() && platform::start_listening(reader.handle(), 8));
    auto link = accept_within(reader.handle());
    ASSERT_TRUE(link);
    const auto started = Clock::now();
    client.stop();
    EXPECT_LT(Clock::now() - started, 2s);
}

// --- cardemu --vpcd: fake vicc-protocol cards -------------------------------------------

struct VpcdFixture : ::testing::Test {
    void SetUp() override {
        VpcdServerOptions options;
        options.card_endpoint = platform::loopback(0);
        options.raw.endpoint = platform::loopback(0);
        options.framed = ServerOptions{};
        options.framed->endpoint = platform::loopback(0);
        options.timeouts = {500ms, 1000ms};
        options.look_interval = 20ms;
        server = std::make_unique<VpcdServer>(std::move(options));
        ASSERT_TRUE(server->start());
    }
    platform::Socket card_connects() {
        platform::Socket socket = connect_within(platform::loopback(server->card_port()), 5s);
        EXPECT_TRUE(socket.valid());
        return socket;
    }
    // A card that powers up as vicc does: the power-on, then the ATR asked for.
    platform::Socket good_card_connects() {
        platform::Socket socket = card_connects();
        EXPECT_EQ(receive_or_empty(socket.handle()), Bytes{0x01});
        EXPECT_EQ(receive_or_empty(socket.handle()), Bytes{0x04});
        EXPECT_TRUE(framedlink::send_message(socket.handle(), kCardAtr));
        EXPECT_TRUE(wait_until([&] { return server->card_in(); }));
        return socket;
    }
    std::unique_ptr<VpcdServer> server;
};

// The card's side of one exchange: the command it got, answered with reply.
Bytes card_answers(platform::SocketHandle card, const Bytes& reply) {
    Bytes command = receive_or_empty(card);
    EXPECT_TRUE(framedlink::send_message(card, reply));
    return command;
}

// A raw-link client's exchange: send, then read until `expected` bytes came or the link closed.
Bytes raw_exchange(platform::SocketHandle link, const Bytes& command, std::size_t expected) {
    EXPECT_TRUE(platform::send_all(link, command));
    Bytes reply(expected);
    std::size_t got = 0;
    while (got < expected && platform::wait_readable(link, 10000) == platform::WaitResult::Ready) {
        long count = platform::receive_some(link, std::span(reply).subspan(got));
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    reply.resize(got);
    return reply;
}

TEST_F(VpcdFixture, ServesTheCardShapedOnTheRawLinkAndWholeOnTheFramedLink) {
    platform::Socket card = good_card_connects();
    platform::Socket raw = connect_within(platform::loopback(server->raw_port()), 5s);
    ASSERT_TRUE(raw.valid());
    std::thread card_side([&] {
        EXPECT_EQ(card_answers(card.handle(), h("01 02 03 04 90 00")), h("00 A4 04 00 02 3F 00"));
        EXPECT_EQ(card_answers(card.handle(), h("11 22 90 00")), h("00 B0 00 00 04"));
        EXPECT_EQ(card_answers(card.handle(), h("01 02 03 04 90 00")), h("00 A4 04 00 02 3F 00"));
        EXPECT_EQ(receive_or_empty(card.handle()), Bytes{0x02});  // the framed client's reset, passed on
    });
    // Data for a command with data waits for GET RESPONSE; too little data for P3 is 6C XX.
    EXPECT_EQ(raw_exchange(raw.handle(), h("00 A4 04 00 02 3F 00"), 2), h("61 04"));
    EXPECT_EQ(raw_exchange(raw.handle(), h("00 C0 00 00 04"), 6), h("01 02 03 04 90 00"));
    EXPECT_EQ(raw_exchange(raw.handle(), h("00 B0 00 00 04"), 2), h("6C 02"));
    platform::Socket framed = connect_within(platform::loopback(server->framed_port()), 5s);
    ASSERT_TRUE(framed.valid());
    ASSERT_TRUE(framedlink::send_message(framed.handle(), h("00 A4 04 00 02 3F 00")));
    EXPECT_EQ(receive_or_empty(framed.handle()), h("01 02 03 04 90 00"));
    ASSERT_TRUE(framedlink::send_message(framed.handle(), Bytes{0x04}));
    EXPECT_EQ(receive_or_empty(framed.handle()), kCardAtr);
    ASSERT_TRUE(framedlink::send_message(framed.handle(), Bytes{0x02}));
    card_side.join();
}

TEST_F(VpcdFixture, ACardLeavingIsARemovalAndTheLinksListenOnlyWhileACardIsIn) {
    std::uint16_t raw_port = 0;
    for (unsigned insertion = 1; insertion <= 2; ++insertion) {
        SCOPED_TRACE(insertion);
        platform::Socket card = good_card_connects();
        EXPECT_EQ(server->insertions(), insertion);
        raw_port = server->raw_port();
        platform::Socket raw = connect_within(platform::loopback(raw_port), 5s);
        ASSERT_TRUE(raw.valid());
        // A second card meanwhile is let go; the first stays in.
        platform::Socket second = card_connects();
        EXPECT_EQ(raw_exchange(second.handle(), {}, 1), Bytes{});
        card.close();  // removed
        EXPECT_TRUE(wait_until([&] { return !server->card_in(); }));
        EXPECT_EQ(raw_exchange(raw.handle(), {}, 1), Bytes{});  // its link is closed
        EXPECT_FALSE(connect_within(platform::loopback(raw_port), 1s).valid());
    }
}

// Each hostile card is let go within its bound; the server then takes a good card as ever.
TEST_F(VpcdFixture, HostileCardsNeverHangTheServerOrItsClients) {
    {  // silent: never gives its ATR
        platform::Socket silent = card_connects();
        // The power-on and the ATR request, then the link closes once the ATR's bound is past.
        EXPECT_EQ(raw_exchange(silent.handle(), {}, 100), h("00 01 01 00 01 04"));
        EXPECT_FALSE(server->card_in());
    }
    {  // an ATR that is none
        platform::Socket card = card_connects();
        receive_or_empty(card.handle());
        receive_or_empty(card.handle());
        ASSERT_TRUE(framedlink::send_message(card.handle(), h("00 11 22")));
        EXPECT_EQ(raw_exchange(card.handle(), {}, 1), Bytes{});  // let go
    }
    {  // flapping: cards that come and go at once
        for (int i = 0; i < 20; ++i) card_connects().close();
    }
    struct Hostile {
        const char* name;
        Bytes reply_bytes;  // what the card sends instead of a proper reply
    };
    const Hostile cases[] = {
        {"a length it never fills", h("FF FF 90 00")},
        {"a reply without a status word", h("00 01 90")},
        {"silence", {}},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        platform::Socket card = good_card_connects();
        platform::Socket raw = connect_within(platform::loopback(server->raw_port()), 5s);
        ASSERT_TRUE(raw.valid());
        ASSERT_TRUE(platform::send_all(raw.handle(), h("00 B0 00 00 02")));
        receive_or_empty(card.handle());
        if (!hostile.reply_bytes.empty()) {
            ASSERT_TRUE(platform::send_all(card.handle(), hostile.reply_bytes));
        }
        const auto asked = Clock::now();
        Bytes reply(2);
        ASSERT_EQ(platform::wait_readable(raw.handle(), 10000), platform::WaitResult::Ready);
        EXPECT_EQ(platform::receive_some(raw.handle(), reply), 2);
        EXPECT_EQ(reply, h("6F 00"));
        EXPECT_LT(Clock::now() - asked, 5s);
        EXPECT_TRUE(wait_until([&] { return !server->card_in(); }));
    }
    {  // a card that speaks unasked
        platform::Socket card = good_card_connects();
        ASSERT_TRUE(framedlink::send_message(card.handle(), h("90 00")));
        EXPECT_TRUE(wait_until([&] { return !server->card_in(); }));
    }
    // The largest message a frame holds passes whole on the framed link.
    platform::Socket card = good_card_connects();
    platform::Socket framed = connect_within(platform::loopback(server->framed_port()), 5s);
    ASSERT_TRUE(framed.valid());
    Bytes longest(framedlink::kLongestMessage, 0xC3);
    longest[longest.size() - 2] = 0x90;
    longest[longest.size() - 1] = 0x00;
    ASSERT_TRUE(framedlink::send_message(framed.handle(), h("00 B0 00 00 00 00 00")));
    EXPECT_EQ(card_answers(card.handle(), longest), h("00 B0 00 00 00 00 00"));
    EXPECT_EQ(receive_or_empty(framed.handle()), longest);
    EXPECT_TRUE(server->card_in());
}

TEST(VpcdServer, ConnectsToACardThatListensAndAgainAfterItLeaves) {
    std::uint16_t port = 0;
    platform::Socket card_listener = listener_on_ephemeral_port(port);
    VpcdServerOptions options;
    options.card_endpoint = platform::loopback(port);
    options.card_listens = true;
    options.raw.endpoint = platform::loopback(0);
    options.connect_retry = 20ms;
    options.look_interval = 20ms;
    VpcdServer server(std::move(options));
    ASSERT_TRUE(server.start());
    for (unsigned insertion = 1; insertion <= 2; ++insertion) {
        auto card = accept_within(card_listener.handle());
        ASSERT_TRUE(card);
        EXPECT_EQ(receive_or_empty(card->handle()), Bytes{0x01});
        EXPECT_EQ(receive_or_empty(card->handle()), Bytes{0x04});
        ASSERT_TRUE(framedlink::send_message(card->handle(), kCardAtr));
        EXPECT_TRUE(wait_until([&] { return server.card_in() && server.insertions() == insertion; }));
    }
    server.stop();
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

TEST(VpcdServer, StopsAtOnceWhileAClientWaitsOnASilentCard) {
    VpcdServerOptions options;
    options.card_endpoint = platform::loopback(0);
    options.raw.endpoint = platform::loopback(0);
    options.timeouts = {500ms, 60s};
    options.look_interval = 20ms;
    VpcdServer server(std::move(options));
    ASSERT_TRUE(server.start());
    platform::Socket card = connect_within(platform::loopback(server.card_port()), 5s);
    ASSERT_TRUE(card.valid());
    receive_or_empty(card.handle());
    receive_or_empty(card.handle());
    ASSERT_TRUE(framedlink::send_message(card.handle(), kCardAtr));
    ASSERT_TRUE(wait_until([&] { return server.card_in(); }));
    platform::Socket raw = connect_within(platform::loopback(server.raw_port()), 5s);
    ASSERT_TRUE(platform::send_all(raw.handle(), h("00 B0 00 00 02")));
    EXPECT_EQ(receive_or_empty(card.handle()), h("00 B0 00 00 02"));  // and the card says nothing
    const auto stopping = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - stopping, 5s);
}

}  // namespace
}  // namespace emulator
