#include "cardscript/emulator_link.h"

#include "cardlink/connect.h"

#include <algorithm>
#include <thread>

namespace cardscript {

platform::Socket connect_within(const platform::Ipv4Endpoint& peer, std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
        platform::Socket socket = platform::open_tcp_socket();
        if (socket.valid()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            platform::Result<cardlink::ConnectProgress> connected = cardlink::connect_with_timeout(
                socket.handle(), peer, std::clamp(left, kShortestAttempt, kConnectAttempt));
            if (connected && connected.value() == cardlink::ConnectProgress::Connected) return socket;
        }
        if (std::chrono::steady_clock::now() + kRetryPause >= give_up) return {};
        std::this_thread::sleep_for(kRetryPause);
    }
}

bool EmulatorLink::connect(std::chrono::milliseconds wait) {
    socket_ = connect_within(emulator_, wait);
    if (socket_.valid() && !platform::set_receive_timeout(socket_.handle(), kExchangeTimeoutMs)) socket_.close();
    return socket_.valid();
}

int EmulatorLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    if (!socket_.valid()) connect(std::chrono::milliseconds(0));
    int result = cardlink::exchange_apdu(*this, buffer, length, cardlink::ReceiveArea::PrivateBuffer, meanwhile);
    if (result < 0) socket_.close();  // a half-answered link is never used again
    return result;
}

platform::Result<std::vector<std::uint8_t>> EmulatorLink::reset_card() {
    socket_.close();
    if (!connect(kConnectAttempt)) return platform::Failure{"no card reachable after the reconnect", {}};
    return std::vector<std::uint8_t>{};
}

platform::SocketHandle EmulatorLink::admit() {
    deadline_ = std::chrono::steady_clock::now() + kExchangeTimeout;
    return socket_.handle();
}

}  // namespace cardscript
