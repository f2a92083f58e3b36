#include "socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace platform {
namespace {

// How often a blocked accept looks whether its listener was shut down: Winsock cannot
// shut a listener down, so shutdown_both marks it and the accept notices within this time.
constexpr int kAcceptWakeCheckMs = 50;

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
SocketHandle handle_of(SOCKET socket) { return static_cast<SocketHandle>(socket); }

// Winsock stays up for the whole process once anything needed it: sockets may outlive the
// part that started the network (a server stopping while a card link is still open). It
// is never cleaned up at exit, where other threads may still be in Winsock calls; the
// system releases it with the process.
bool ensure_winsock() {
    static const bool up = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return up;
}

// Calls of start_network not yet matched by stop_network, each holding one WSAStartup.
std::atomic<int> network_starts{0};

// Listeners that shutdown_both has marked; their accept gives up. Entries leave when the
// socket closes, since Winsock reuses handle values.
std::mutex shut_down_lock;
std::unordered_set<SocketHandle> shut_down_listeners;

bool marked_shut_down(SocketHandle socket) {
    std::lock_guard lock(shut_down_lock);
    return shut_down_listeners.count(socket) != 0;
}

void forget_shut_down(SocketHandle socket) {
    std::lock_guard lock(shut_down_lock);
    shut_down_listeners.erase(socket);
}

sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& address) {
    Ipv4Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ::ntohs(address.sin_port);
    return endpoint;
}

void set_no_delay(SOCKET socket) {
    // Each command and reply leaves in one send; Nagle would hold small ones back.
    BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

timeval to_timeval(int timeout_ms) {
    timeval timeout{};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    return timeout;
}

struct SelectSets {
    fd_set read;
    fd_set write;
    fd_set error;
};

// select() over the one socket in the sets asked for; a negative timeout waits forever.
int select_one(SOCKET socket, SelectSets& sets, bool read, bool write, bool error, int timeout_ms) {
    FD_ZERO(&sets.read);
    FD_ZERO(&sets.write);
    FD_ZERO(&sets.error);
    if (read) FD_SET(socket, &sets.read);
    if (write) FD_SET(socket, &sets.write);
    if (error) FD_SET(socket, &sets.error);
    timeval timeout = to_timeval(std::max(timeout_ms, 0));
    // The first argument is ignored by Winsock.
    return ::select(0, read ? &sets.read : nullptr, write ? &sets.write : nullptr, error ? &sets.error : nullptr,
                    timeout_ms < 0 ? nullptr : &timeout);
}

// A call cancelled by shutdown_both; tried again, it meets the shut-down socket and ends.
bool interrupted(int error) { return error == WSAEINTR || error == WSA_OPERATION_ABORTED; }

int clamp_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

bool start_network() {
    if (!ensure_winsock()) return false;
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    ++network_starts;
    return true;
}

void stop_network() {
    int starts = network_starts.load();
    while (starts > 0 && !network_starts.compare_exchange_weak(starts, starts - 1)) {}
    if (starts > 0) ::WSACleanup();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

SocketHandle Socket::release() noexcept {
    SocketHandle handle = handle_;
    handle_ = kNoSocket;
    return handle;
}

void Socket::close() noexcept {
    if (handle_ == kNoSocket) return;
    shutdown_both(handle_);
    forget_shut_down(handle_);
    ::closesocket(native(handle_));
    handle_ = kNoSocket;
}

bool Socket::has_pending_input() const noexcept { return valid() && platform::has_pending_input(handle_); }

Socket open_tcp_socket() {
    if (!ensure_winsock()) return Socket{};
    // Not inherited, so child processes never hold the kit's connections open.
    SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return Socket{};
    set_no_delay(socket);
    return Socket{handle_of(socket)};
}

bool set_blocking(SocketHandle socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    // FIONBIO is an unsigned constant for a signed parameter; the cast keeps its bits.
    return ::ioctlsocket(native(socket), static_cast<long>(FIONBIO), &non_blocking) == 0;
}

namespace {
// Winsock takes these timeouts as a DWORD of milliseconds, not a timeval.
bool set_timeout_option(SocketHandle socket, int option, int timeout_ms) {
    const DWORD limit = static_cast<DWORD>(std::max(timeout_ms, 0));
    return ::setsockopt(native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
}
}  // namespace

bool set_receive_timeout(SocketHandle socket, int timeout_ms) {
    return set_timeout_option(socket, SO_RCVTIMEO, timeout_ms);
}

bool set_send_timeout(SocketHandle socket, int timeout_ms) {
    return set_timeout_option(socket, SO_SNDTIMEO, timeout_ms);
}

ConnectStart start_connect(SocketHandle socket, const Ipv4Endpoint& peer) {
    sockaddr_in address = to_sockaddr(peer);
    if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return ConnectStart::Connected;
    const int error = ::WSAGetLastError();
    return (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY) ? ConnectStart::InProgress
                                                                                        : ConnectStart::Failed;
}

WaitResult wait_connected(SocketHandle socket, int timeout_ms) {
    // Winsock reports a failed attempt in the error set, a completed one in the write set.
    SelectSets sets;
    int ready = select_one(native(socket), sets, false, true, true, timeout_ms);
    if (ready == SOCKET_ERROR) return WaitResult::Failed;
    if (ready == 0) return WaitResult::TimedOut;
    if (FD_ISSET(native(socket), &sets.error)) return WaitResult::Failed;
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0)
        return WaitResult::Failed;
    return WaitResult::Ready;
}

WaitResult wait_readable(SocketHandle socket, int timeout_ms) {
    SelectSets sets;
    int ready = select_one(native(socket), sets, true, false, false, timeout_ms);
    if (ready == SOCKET_ERROR) return WaitResult::Failed;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

bool has_pending_input(SocketHandle socket) noexcept {
    // Winsock has no per-call non-blocking peek on a blocking socket: a zero-timeout select.
    return wait_readable(socket, 0) != WaitResult::TimedOut;
}

Readiness probe_now(SocketHandle socket) {
    SelectSets sets;
    Readiness readiness;
    int ready = select_one(native(socket), sets, true, true, true, 0);
    if (ready == SOCKET_ERROR) {
        readiness.failed = true;
        readiness.error = true;
        return readiness;
    }
    readiness.readable = FD_ISSET(native(socket), &sets.read) != 0;
    readiness.writable = FD_ISSET(native(socket), &sets.write) != 0;
    readiness.error = FD_ISSET(native(socket), &sets.error) != 0;
    readiness.count = ready;
    return readiness;
}

long send_some(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    // Winsock never raises a signal for a vanished peer; the send just fails.
    int result;
    do {
        result = ::send(native(socket), reinterpret_cast<const char*>(bytes.data()), clamp_size(bytes.size()), 0);
    } while (result == SOCKET_ERROR && interrupted(::WSAGetLastError()));
    return result == SOCKET_ERROR ? -1 : static_cast<long>(result);
}

long receive_some(SocketHandle socket, std::span<std::uint8_t> into) {
    int result;
    do {
        result = ::recv(native(socket), reinterpret_cast<char*>(into.data()), clamp_size(into.size()), 0);
    } while (result == SOCKET_ERROR && interrupted(::WSAGetLastError()));
    if (result != SOCKET_ERROR) return static_cast<long>(result);
    // A connection shut down on our side reads as its end, as it does on POSIX.
    return ::WSAGetLastError() == WSAESHUTDOWN ? 0 : -1;
}

bool send_all(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        long sent = send_some(socket, bytes);
        if (sent <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

void shutdown_both(SocketHandle socket) {
    const bool connected = ::shutdown(native(socket), SD_BOTH) == 0;
    const int shutdown_error = connected ? 0 : ::WSAGetLastError();
    // Winsock's shutdown does not wake a receive or accept already blocked on the socket
    // (later calls fail at once): cancelling the socket's pending calls does.
    ::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
    // A listener (or any unconnected socket) cannot be shut down in Winsock: mark it, so
    // that every later accept_connection gives up as it does on POSIX.
    if (shutdown_error == WSAENOTCONN) {
        std::lock_guard lock(shut_down_lock);
        shut_down_listeners.insert(socket);
    }
}

// Windows has no per-receive quick acknowledgement; its delayed acknowledgements stay.
void acknowledge_promptly(SocketHandle) {}

Socket bind_tcp_listener(const Ipv4Endpoint& endpoint) {
    Socket listener = open_tcp_socket();
    if (!listener.valid()) return listener;
    // Winsock's SO_REUSEADDR would let a second live listener take the port; exclusive use
    // refuses it, as binding a taken port does on Linux.
    BOOL on = TRUE;
    ::setsockopt(native(listener.handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    sockaddr_in address = to_sockaddr(endpoint);
    if (::bind(native(listener.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket{};
    return listener;
}

bool start_listening(SocketHandle listener, int backlog) { return ::listen(native(listener), backlog) == 0; }

std::optional<Accepted> accept_connection(SocketHandle listener) {
    for (;;) {
        if (marked_shut_down(listener)) return std::nullopt;
        WaitResult waited = wait_readable(listener, kAcceptWakeCheckMs);
        if (waited == WaitResult::Failed) return std::nullopt;
        if (waited == WaitResult::TimedOut) continue;
        if (marked_shut_down(listener)) return std::nullopt;
        sockaddr_in address{};
        int size = sizeof address;
        SOCKET socket = ::accept(native(listener), reinterpret_cast<sockaddr*>(&address), &size);
        if (socket == INVALID_SOCKET) {
            const int error = ::WSAGetLastError();
            if (error == WSAECONNRESET || interrupted(error)) continue;  // that client gave up, or a stop
            return std::nullopt;
        }
        set_no_delay(socket);
        return Accepted{Socket{handle_of(socket)}, from_sockaddr(address)};
    }
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ::ntohs(address.sin_port);
}

}  // namespace platform
