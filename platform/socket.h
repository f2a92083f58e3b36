#pragma once
// The kit's only doorway to the operating system's sockets. Everything above this
// header is free of platform calls and #ifdefs; socket_posix.cpp implements it on Linux,
// socket_win.cpp with Winsock 2 on Windows.

#include "endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace platform {

// A native socket handle widened to hold both a POSIX descriptor and a Winsock SOCKET.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Brings the socket layer up for the process (WSAStartup on Windows; on POSIX it makes
// sure a vanished peer can never kill the process with SIGPIPE). Safe to call again.
bool start_network();
void stop_network();

// Owns one socket. Closing shuts it down in both directions first, so that a thread
// blocked in a receive or send on it wakes up.
class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(SocketHandle handle) noexcept : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    [[nodiscard]] SocketHandle handle() const noexcept { return handle_; }
    [[nodiscard]] bool valid() const noexcept { return handle_ != kNoSocket; }
    SocketHandle release() noexcept;
    void close() noexcept;
    // True when a receive would return at once: bytes are waiting, or the peer closed.
    [[nodiscard]] bool has_pending_input() const noexcept;

private:
    SocketHandle handle_ = kNoSocket;
};

// An IPv4 stream socket with TCP_NODELAY set; invalid when the system refuses one.
Socket open_tcp_socket();

bool set_blocking(SocketHandle socket, bool blocking);

// Bounds every later blocking receive on the socket: one that waits longer than
// timeout_ms fails (result -1) instead of waiting for ever. False when refused.
bool set_receive_timeout(SocketHandle socket, int timeout_ms);

// Makes a send on a blocking socket give up after timeout_ms (> 0) when the peer leaves its
// data unread and nothing more fits; the send then fails as on an error.
bool set_send_timeout(SocketHandle socket, int timeout_ms);

enum class ConnectStart { Connected, InProgress, Failed };
// Starts a connect on a socket that the caller has switched to non-blocking mode.
ConnectStart start_connect(SocketHandle socket, const Ipv4Endpoint& peer);

enum class WaitResult { Ready, TimedOut, Failed };
// Waits up to timeout_ms for a pending connect. Ready only when it completed without
// error (a pending socket error counts as Failed).
WaitResult wait_connected(SocketHandle socket, int timeout_ms);

// Waits up to timeout_ms until the socket has something to read (data, end of stream,
// a pending connection on a listener, or an error).
WaitResult wait_readable(SocketHandle socket, int timeout_ms);

// True when a receive on the connected socket would return at once: bytes are waiting,
// the peer closed, or an error is pending; true also when the test itself fails. Never
// waits, and costs less than a zero-timeout wait_readable where the system allows.
bool has_pending_input(SocketHandle socket) noexcept;

// What an immediate readiness test reports: count is the number of conditions set, as
// select() counts them over a read, a write and an error set that hold the one socket.
struct Readiness {
    bool readable = false;
    bool writable = false;
    bool error = false;
    int count = 0;
    bool failed = false;  // the test itself could not be made
};
Readiness probe_now(SocketHandle socket);

// One send or receive call, EINTR retried, never raising SIGPIPE. Result: bytes moved,
// 0 when the peer closed (receive) or nothing could be sent, -1 on error.
long send_some(SocketHandle socket, std::span<const std::uint8_t> bytes);
long receive_some(SocketHandle socket, std::span<std::uint8_t> into);
// Sends every byte, looping over partial sends; false when a call returns 0 or less.
bool send_all(SocketHandle socket, std::span<const std::uint8_t> bytes);

void shutdown_both(SocketHandle socket);

// Asks the system to acknowledge what arrives next without the usual delay, for a peer that
// splits its messages and waits (Nagle's algorithm) for the acknowledgement of the first
// part. Lasts until the system returns to delayed acknowledgements: call it after each receive.
void acknowledge_promptly(SocketHandle socket);

// A socket bound to endpoint with address reuse allowed (so a restart can bind at once),
// not yet listening; invalid when the socket cannot be made or the address is taken.
Socket bind_tcp_listener(const Ipv4Endpoint& endpoint);
bool start_listening(SocketHandle listener, int backlog);
// The longest queue of pending connections the system allows: every system caps a larger
// backlog at its own maximum (net.core.somaxconn on Linux; on Windows this is SOMAXCONN).
inline constexpr int kSystemMaxBacklog = std::numeric_limits<int>::max();

struct Accepted {
    Socket socket;  // TCP_NODELAY set
    Ipv4Endpoint peer;
};
// Blocks until a connection arrives; nullopt when accept fails (also once the listener
// was shut down with shutdown_both, which is how a stopping server wakes its acceptor).
std::optional<Accepted> accept_connection(SocketHandle listener);

// The port the socket is bound to (for listeners on an ephemeral port); 0 on failure.
std::uint16_t local_port(SocketHandle socket);

// Convenience for byte-oriented callers that hold characters.
inline std::span<const std::uint8_t> as_bytes(std::span<const char> text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::span<std::uint8_t> as_writable_bytes(std::span<char> text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

}  // namespace platform
