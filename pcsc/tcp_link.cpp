#include "pcsc/tcp_link.h"

namespace kitifd {

bool TcpLink::open(std::chrono::milliseconds connect_wait, std::chrono::milliseconds reply_timeout) {
    close();
    platform::Socket socket = platform::open_tcp_socket();
    if (!socket.valid() || !platform::set_blocking(socket.handle(), false)) return false;
    switch (platform::start_connect(socket.handle(), peer_)) {
    case platform::ConnectStart::Failed:
        return false;
    case platform::ConnectStart::InProgress:
        if (platform::wait_connected(socket.handle(), static_cast<int>(connect_wait.count())) !=
            platform::WaitResult::Ready)
            return false;
        break;
    case platform::ConnectStart::Connected:
        break;
    }
    if (!platform::set_blocking(socket.handle(), true) ||
        !platform::set_receive_timeout(socket.handle(), static_cast<int>(reply_timeout.count())))
        return false;
    socket_ = std::move(socket);
    return true;
}

bool TcpLink::still_up() const {
    if (!socket_.valid()) return false;
    platform::Readiness readiness = platform::probe_now(socket_.handle());
    // Between exchanges the peer sends nothing, so anything readable is an end of stream
    // or bytes that would spoil the next reply.
    return !readiness.failed && !readiness.readable && !readiness.error;
}

}  // namespace kitifd
