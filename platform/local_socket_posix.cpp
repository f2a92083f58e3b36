#include "local_socket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

Result<Socket> connected(const sockaddr_un& address) {
    Socket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) return system_failure("cannot open a local socket");
    int result;
    do {
        result =
            ::connect(static_cast<int>(socket.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return system_failure("cannot connect to " + std::string(address.sun_path));
    return socket;
}

}  // namespace

bool has_local_sockets() { return true; }

Result<Socket> listen_local(const std::string& path, int backlog) {
    auto address = address_of(path);
    if (!address) return Failure{"the socket path '" + path + "' is empty or too long", {}};
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return Failure{path + " exists and is not a socket", {}};
        if (connected(*address)) return Failure{path + " is in use by a running program", {}};
        ::unlink(path.c_str());  // left by a program that is gone
    }
    Socket listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!listener.valid()) return system_failure("cannot open a local socket");
    // Created with no access for others before it can be reached at all.
    const mode_t previous = ::umask(0077);
    const int bound =
        ::bind(static_cast<int>(listener.handle()), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(previous);
    if (bound != 0) return system_failure("cannot create the socket " + path);
    if (::listen(static_cast<int>(listener.handle()), backlog) != 0) {
        auto failure = system_failure("cannot listen on " + path);
        ::unlink(path.c_str());
        return failure;
    }
    return listener;
}

std::optional<Socket> accept_local(SocketHandle listener) {
    int fd;
    do {
        fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return std::nullopt;
    return Socket{fd};
}

Result<Socket> connect_local(const std::string& path) {
    auto address = address_of(path);
    if (!address) return Failure{"the socket path '" + path + "' is empty or too long", {}};
    return connected(*address);
}

void remove_local(const std::string& path) { ::unlink(path.c_str()); }

bool send_text(SocketHandle socket, std::string_view text) { return send_all(socket, as_bytes(std::span(text))); }

void close_own_copy(Socket& socket) {
    if (socket.valid()) ::close(static_cast<int>(socket.release()));
}

}  // namespace platform
