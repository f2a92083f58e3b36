// Replies of the card emulator: whatever bytes come back (too few, too many, a lone status
// word, nothing) for commands of any length, into buffers of any size, in both receive areas.

#include "cardlink/exchange.h"
#include "fuzz/fuzz_support.h"
#include "platform/socket.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class OneLink final : public cardlink::ExchangeGuard {
public:
    explicit OneLink(platform::SocketHandle socket) : socket_(socket) {}
    platform::SocketHandle admit() override { return socket_; }
    void finish() override { ++finished; }
    int finished = 0;

private:
    platform::SocketHandle socket_;
};

struct Pair {
    platform::Socket client;
    platform::Socket server;
};

Pair connected_pair() {
    static platform::Socket listener = [] {
        fuzzsupport::check(platform::start_network(), "network starts");
        platform::Socket socket = platform::bind_tcp_listener(platform::loopback(0));
        fuzzsupport::check(socket.valid() && platform::start_listening(socket.handle(), 4), "listener");
        return socket;
    }();
    Pair pair;
    pair.client = platform::open_tcp_socket();
    fuzzsupport::check(pair.client.valid() && platform::set_blocking(pair.client.handle(), false), "client socket");
    auto started =
        platform::start_connect(pair.client.handle(), platform::loopback(platform::local_port(listener.handle())));
    fuzzsupport::check(started != platform::ConnectStart::Failed, "connect starts");
    auto accepted = platform::accept_connection(listener.handle());
    fuzzsupport::check(accepted.has_value(), "connection accepted");
    fuzzsupport::check(platform::wait_connected(pair.client.handle(), 5000) == platform::WaitResult::Ready,
                       "connected");
    fuzzsupport::check(platform::set_blocking(pair.client.handle(), true), "client blocking");
    pair.server = std::move(accepted->socket);
    return pair;
}

// The sizes of the reply's pieces: the input's remaining bytes.
std::vector<std::uint8_t> pieces_of(fuzzsupport::Input& input) {
    auto rest = input.rest();
    return {rest.begin(), rest.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::size_t room = options & 0x40 ? 258u + input.byte() : input.byte();
    const int length = static_cast<int>(input.byte()) - 8;
    auto command = input.take(static_cast<std::size_t>(input.byte()));
    auto reply = input.take(static_cast<std::size_t>(input.byte()) * 2u);
    const auto area = options & 1 ? cardlink::ReceiveArea::PrivateBuffer : cardlink::ReceiveArea::CallerBuffer;

    std::vector<std::uint8_t> buffer(room);
    std::copy_n(command.begin(), std::min(command.size(), buffer.size()), buffer.begin());
    const std::vector<std::uint8_t> before = buffer;

    Pair pair = connected_pair();
    // The emulator goes away after its reply, so that a short reply ends the exchange.
    auto send_reply = [&pair, reply, pieces = pieces_of(input)] {
        std::size_t at = 0;
        for (std::size_t i = 0; at < reply.size(); ++i) {
            std::size_t piece = i < pieces.size() ? std::max<std::size_t>(pieces[i] % 8u, 1) : reply.size() - at;
            piece = std::min(piece, reply.size() - at);
            // Fails only once the exchange has given up and its side is shut.
            if (!platform::send_all(pair.server.handle(), reply.subspan(at, piece))) break;
            at += piece;
            if (at < reply.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        platform::shutdown_both(pair.server.handle());
    };
    OneLink guard(pair.client.handle());
    int result = 0;
    if (options & 0x80) {
        // In pieces while the exchange waits: a status word may come before the rest.
        std::thread emulator(send_reply);
        result = cardlink::exchange_apdu(guard, buffer, length, area);
        platform::shutdown_both(pair.client.handle());
        emulator.join();
    } else {
        send_reply();
        result = cardlink::exchange_apdu(guard, buffer, length, area);
    }
    fuzzsupport::check(guard.finished == 1, "finish follows an admitted exchange");
    fuzzsupport::check(buffer.size() == room, "the buffer keeps its size");
    if (result < 0) {
        fuzzsupport::check(result == -1, "failure is -1");
        if (area == cardlink::ReceiveArea::PrivateBuffer)
            fuzzsupport::check(buffer == before, "a failed private-area exchange leaves the buffer alone");
        return 0;
    }
    fuzzsupport::check(length > 0 && static_cast<std::size_t>(length) <= room, "only a held command is sent");
    const int expected = cardlink::expected_reply_length(std::span(before).first(static_cast<std::size_t>(length)));
    fuzzsupport::check(result == expected || result == 2, "the reply is the expected length or a status word");
    fuzzsupport::check(static_cast<std::size_t>(result) <= room, "the reply fits the buffer");
    fuzzsupport::check(reply.size() >= static_cast<std::size_t>(result), "no reply byte is made up");
    fuzzsupport::check(std::equal(reply.begin(), reply.begin() + result, buffer.begin()), "the reply is what came");
    return 0;
}
