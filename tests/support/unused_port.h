#pragma once
// A loopback port held bound but not listening: connections to it are refused, and nothing
// else can take it meanwhile — not another test, nor a retrying client's own ephemeral end,
// which on Linux can otherwise connect to itself on a port nobody listens on. Release it
// just before a listener is to take the port.
#include "platform/socket.h"

#include <cstdint>

namespace testsupport {

struct UnusedPort {
    explicit UnusedPort(std::uint16_t port = 0) : holder(platform::bind_tcp_listener(platform::loopback(port))) {}
    void release() { holder.close(); }

    platform::Socket holder;
    std::uint16_t number = platform::local_port(holder.handle());
};

}  // namespace testsupport
