#include "pcsc/tcp_link.h"

#include "cardlink/connect.h"
#include "cardlink/idle_probe.h"

namespace pcsc {

platform::Result<platform::Socket> connect_link(const platform::Ipv4Endpoint& peer) {
    platform::Socket socket = platform::open_tcp_socket();
    if (!socket.valid()) return platform::system_failure("cannot make a socket");
    platform::Result<cardlink::ConnectProgress> connected =
        cardlink::connect_with_timeout(socket.handle(), peer, kConnectWait);
    if (!connected) return connected.failure();
    if (connected.value() == cardlink::ConnectProgress::Pending)
        return platform::Failure{"no answer from " + platform::to_string(peer), {}};
    if (!platform::set_receive_timeout(socket.handle(), static_cast<int>(kReplyTimeout.count())))
        return platform::system_failure("cannot bound the receives");
    return socket;
}

bool TcpLink::still_up() const { return socket_.valid() && cardlink::idle_link_is_healthy(socket_.handle()); }

platform::Status TcpLink::open() {
    close();
    platform::Result<platform::Socket> socket = connect_link(peer_);
    if (!socket) return socket.failure();
    socket_ = std::move(socket).value();
    return platform::success();
}

}  // namespace pcsc
