#pragma once
// A blocking loopback connection for tests, bounded so that a server that never accepts fails
// the test instead of hanging it.

#include "platform/socket.h"

#include <cstdint>

namespace testsupport {

inline constexpr int kConnectBoundMs = 5000;

// The connected socket (blocking), or an invalid one when nothing accepted within the bound.
inline platform::Socket connect_loopback(std::uint16_t port) {
    platform::Socket socket = platform::open_tcp_socket();
    const auto handle = socket.handle();
    if (!socket.valid() || !platform::set_blocking(handle, false)) return {};
    const auto start = platform::start_connect(handle, platform::loopback(port));
    const bool connected = start == platform::ConnectStart::Connected ||
                           (start == platform::ConnectStart::InProgress &&
                            platform::wait_connected(handle, kConnectBoundMs) == platform::WaitResult::Ready);
    if (!connected || !platform::set_blocking(handle, true)) return {};
    return socket;
}

}  // namespace testsupport
