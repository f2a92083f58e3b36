#pragma once
// Where cardemu's control channel listens and cardemu-ctl connects: a local socket's path, or
// a loopback TCP port ("tcp:PORT" or "127.0.0.1:PORT"), the form a build without local sockets
// (Windows) has. Only 127.0.0.1 is ever bound; unlike a local socket, which only its owner may
// use, a loopback port is open to every program on the machine.

#include "platform/result.h"
#include "platform/socket.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

struct ControlAddress {
    std::string path;                   // a local socket, when port is nullopt
    std::optional<std::uint16_t> port;  // a loopback port; 0 (cardemu only): a free one
};

// "tcp:PORT", "127.0.0.1:PORT" or "localhost:PORT" is a loopback port; any other text a path.
// A port form with a bad port (not 0 to 65535) is refused.
platform::Result<ControlAddress> parse_control_address(std::string_view text);

// Listens there; a port of 0 is chosen by the system (local_port tells which).
platform::Result<platform::Socket> listen_control(const ControlAddress& address);
// The next connection; nullopt when the listener was shut down.
std::optional<platform::Socket> accept_control(const ControlAddress& address, platform::SocketHandle listener);
platform::Result<platform::Socket> connect_control(const ControlAddress& address);
// Removes what a stopped listener left (a local socket's file).
void remove_control(const ControlAddress& address);

}  // namespace emulator
