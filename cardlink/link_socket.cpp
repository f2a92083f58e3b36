#include "cardlink/link_socket.h"

#include <utility>

namespace cardlink {

void LinkSocket::attach(platform::Socket socket) {
    socket_ = std::move(socket);
    live_ = socket_.handle();
}

platform::SocketHandle LinkSocket::lend() {
    if (!socket_.valid()) return platform::kNoSocket;
    lent_ = true;
    return socket_.handle();
}

void LinkSocket::give_back() {
    lent_ = false;
    given_back_.notify_all();
}

void LinkSocket::wake_exchange() noexcept {
    platform::SocketHandle live = live_.load();
    if (live != platform::kNoSocket) platform::shutdown_both(live);
}

}  // namespace cardlink
