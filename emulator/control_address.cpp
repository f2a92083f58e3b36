/*
 * Turns the text of a control address into a path or a port, and does the listening, accepting,
 * connecting and cleaning up for either kind. The parser leaves port empty for a path, and the
 * functions after it branch on that alone: a path goes to the local socket calls, a port to TCP on
 * loopback. The address given to listen_control must therefore also go to accept_control and, once
 * listening has ended, to remove_control.
 */
#include "emulator/control_address.h"

#include "platform/local_socket.h"

#include <algorithm>
#include <array>

namespace emulator {
namespace {

// A connection to a loopback control port is made at once or not at all.
constexpr int kConnectWaitMs = 2000;
constexpr std::string_view kPortOnly = "tcp:";
// The loopback HOST:PORT forms; any other host makes the text a path.
constexpr std::array<std::string_view, 2> kLoopbackHosts{"127.0.0.1:", "localhost:"};

std::optional<std::uint16_t> port_of(std::string_view text) {
    if (text.starts_with(kPortOnly)) return platform::parse_port(text.substr(kPortOnly.size()));
    auto endpoint = platform::parse_endpoint(text, std::nullopt, platform::PortZero::PicksAFreePort);
    if (!endpoint) return std::nullopt;
    return endpoint->port;
}

}  // namespace

platform::Result<ControlAddress> parse_control_address(std::string_view text) {
    // The prefix alone settles the kind, before the port is read. So tcp:99999 is refused as a bad
    // port and does not become a socket file of that name, while localhost without a colon is a
    // path.
    const bool names_a_port =
        text.starts_with(kPortOnly) ||
        std::any_of(kLoopbackHosts.begin(), kLoopbackHosts.end(), [text](auto host) { return text.starts_with(host); });
    if (names_a_port) {
        auto port = port_of(text);
        if (!port)
            return platform::Failure{"invalid control port '" + std::string(text) +
                                         "' (expected tcp:PORT or 127.0.0.1:PORT, PORT 0 to 65535)",
                                     {}};
        return ControlAddress{{}, *port};
    }
    if (text.empty()) return platform::Failure{"the control socket's path is empty", {}};
    return ControlAddress{std::string(text), std::nullopt};
}

platform::Result<platform::Socket> listen_control(const ControlAddress& address) {
    if (!address.port) return platform::listen_local(address.path);
    const platform::Ipv4Endpoint endpoint = platform::loopback(*address.port);
    platform::Socket listener = platform::bind_tcp_listener(endpoint);
    // valid() is tested first, so start_listening gets no handle from a failed bind. Both failures
    // give the same message.
    if (!listener.valid() || !platform::start_listening(listener.handle(), platform::kSystemMaxBacklog))
        return platform::Failure{
            "cannot listen on " + platform::to_string(endpoint) + " (the port is taken, or not allowed)", {}};
    return listener;
}

std::optional<platform::Socket> accept_control(const ControlAddress& address, platform::SocketHandle listener) {
    if (!address.port) return platform::accept_local(listener);
    auto accepted = platform::accept_connection(listener);
    if (!accepted) return std::nullopt;
    return std::move(accepted->socket);
}

platform::Result<platform::Socket> connect_control(const ControlAddress& address) {
    if (!address.port) return platform::connect_local(address.path);
    const platform::Ipv4Endpoint endpoint = platform::loopback(*address.port);
    const auto refused = platform::Failure{"cannot connect to " + platform::to_string(endpoint), {}};
    platform::Socket socket = platform::open_tcp_socket();
    // Port 0 can be listened on but names nothing to connect to, so it is refused here.
    // Non-blocking mode must be on before start_connect: otherwise the connect itself could block,
    // and the limit of kConnectWaitMs would not apply.
    if (!socket.valid() || *address.port == 0 || !platform::set_blocking(socket.handle(), false)) return refused;
    platform::ConnectStart start = platform::start_connect(socket.handle(), endpoint);
    if (start == platform::ConnectStart::Failed) return refused;
    if (start == platform::ConnectStart::InProgress &&
        platform::wait_connected(socket.handle(), kConnectWaitMs) != platform::WaitResult::Ready)
        return refused;
    // The caller gets a blocking socket back; left non-blocking, its reads could return before an
    // answer has come.
    if (!platform::set_blocking(socket.handle(), true)) return refused;
    return socket;
}

void remove_control(const ControlAddress& address) {
    if (!address.port) platform::remove_local(address.path);
}

}  // namespace emulator
