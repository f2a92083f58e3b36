#include "cardlink/connect.h"

namespace cardlink {
namespace {

platform::Result<ConnectProgress> start(platform::SocketHandle socket, const platform::Ipv4Endpoint& peer) {
    if (!platform::set_blocking(socket, false)) return platform::system_failure("cannot make the socket non-blocking");
    platform::ConnectStart started = platform::start_connect(socket, peer);
    if (started == platform::ConnectStart::Failed)
        return platform::system_failure("cannot connect to " + platform::to_string(peer));
    if (!platform::set_blocking(socket, true)) return platform::system_failure("cannot make the socket blocking");
    return started == platform::ConnectStart::Connected ? ConnectProgress::Connected : ConnectProgress::Pending;
}

platform::Result<ConnectProgress> wait_for(platform::SocketHandle socket, const platform::Ipv4Endpoint& peer,
                                           std::chrono::milliseconds wait) {
    switch (platform::wait_connected(socket, static_cast<int>(wait.count()))) {
    case platform::WaitResult::Ready: return ConnectProgress::Connected;
    case platform::WaitResult::TimedOut: return ConnectProgress::Pending;
    case platform::WaitResult::Failed: break;
    }
    return platform::Failure{"cannot connect to " + platform::to_string(peer), {}};
}

}  // namespace

platform::Result<ConnectProgress> connect_with_timeout(platform::SocketHandle socket,
                                                       const platform::Ipv4Endpoint& peer,
                                                       std::chrono::milliseconds wait, ConnectTry attempt) {
    if (attempt == ConnectTry::First) {
        platform::Result<ConnectProgress> started = start(socket, peer);
        if (!started || started.value() == ConnectProgress::Connected) return started;
    }
    return wait_for(socket, peer, wait);
}

}  // namespace cardlink
