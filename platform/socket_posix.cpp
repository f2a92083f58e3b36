#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& address) {
    Ipv4Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

void set_no_delay(int fd) {
    // Each command and reply leaves in one send; Nagle would hold small ones back.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int poll_one(int fd, short events, int timeout_ms, short& revents) {
    pollfd entry{fd, events, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    revents = entry.revents;
    return result;
}

}  // namespace

bool start_network() {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void stop_network() {}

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
    ::close(fd_of(handle_));
    handle_ = kNoSocket;
}

bool Socket::has_pending_input() const noexcept { return valid() && platform::has_pending_input(handle_); }

Socket open_tcp_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Socket{};
    set_no_delay(fd);
    return Socket{fd};
}

bool set_blocking(SocketHandle socket, bool blocking) {
    int flags = ::fcntl(fd_of(socket), F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd_of(socket), F_SETFL, flags) == 0;
}

bool set_receive_timeout(SocketHandle socket, int timeout_ms) {
    timeval limit{};
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    return ::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool set_send_timeout(SocketHandle socket, int timeout_ms) {
    timeval limit{};
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    return ::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

ConnectStart start_connect(SocketHandle socket, const Ipv4Endpoint& peer) {
    sockaddr_in address = to_sockaddr(peer);
    int result;
    do {
        result = ::connect(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return ConnectStart::Connected;
    return (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EALREADY) ? ConnectStart::InProgress
                                                                               : ConnectStart::Failed;
}

WaitResult wait_connected(SocketHandle socket, int timeout_ms) {
    short revents = 0;
    int ready = poll_one(fd_of(socket), POLLOUT, timeout_ms, revents);
    if (ready < 0) return WaitResult::Failed;
    if (ready == 0) return WaitResult::TimedOut;
    // POSIX reports a failed attempt as a pending socket error, not in an error set.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return WaitResult::Failed;
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) ? WaitResult::Failed : WaitResult::Ready;
}

WaitResult wait_readable(SocketHandle socket, int timeout_ms) {
    short revents = 0;
    int ready = poll_one(fd_of(socket), POLLIN, timeout_ms, revents);
    if (ready < 0) return WaitResult::Failed;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

bool has_pending_input(SocketHandle socket) noexcept {
    // A one-byte peek that never waits: one system call, lighter than poll's.
    std::uint8_t byte = 0;
    ssize_t result;
    do {
        result = ::recv(fd_of(socket), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    return result >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

Readiness probe_now(SocketHandle socket) {
    short revents = 0;
    Readiness readiness;
    if (poll_one(fd_of(socket), POLLIN | POLLOUT, 0, revents) < 0 || (revents & POLLNVAL)) {
        readiness.failed = true;
        readiness.error = true;
        return readiness;
    }
    // A peer that closed or reset the link shows as readable (end of stream), as select does.
    readiness.readable = (revents & (POLLIN | POLLHUP)) != 0;
    readiness.writable = (revents & POLLOUT) != 0;
    readiness.error = (revents & POLLERR) != 0;
    readiness.count = int{readiness.readable} + int{readiness.writable} + int{readiness.error};
    return readiness;
}

long send_some(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    ssize_t result;
    do {
        result = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    return static_cast<long>(result);
}

long receive_some(SocketHandle socket, std::span<std::uint8_t> into) {
    ssize_t result;
    do {
        result = ::recv(fd_of(socket), into.data(), into.size(), 0);
    } while (result < 0 && errno == EINTR);
    return static_cast<long>(result);
}

bool send_all(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        long sent = send_some(socket, bytes);
        if (sent <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

void shutdown_both(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void acknowledge_promptly(SocketHandle socket) {
    int on = 1;
    ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

Socket bind_tcp_listener(const Ipv4Endpoint& endpoint) {
    Socket listener = open_tcp_socket();
    if (!listener.valid()) return listener;
    // Lets a restart bind while connections of the previous run sit in TIME_WAIT; on
    // Linux it does not let two live listeners share the port.
    int on = 1;
    ::setsockopt(fd_of(listener.handle()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = to_sockaddr(endpoint);
    if (::bind(fd_of(listener.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket{};
    return listener;
}

bool start_listening(SocketHandle listener, int backlog) { return ::listen(fd_of(listener), backlog) == 0; }

std::optional<Accepted> accept_connection(SocketHandle listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int fd;
    do {
        size = sizeof address;
        fd = ::accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return std::nullopt;
    set_no_delay(fd);
    return Accepted{Socket{fd}, from_sockaddr(address)};
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace platform
