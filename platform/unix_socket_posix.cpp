#include "platform/unix_socket.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

Socket listen_unix_socket(const std::string& path, int backlog) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {};
    if (::bind(static_cast<int>(socket.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    if (::listen(static_cast<int>(socket.handle()), backlog) != 0) return {};
    return socket;
}

bool share_with_children(SocketHandle socket) {
    const int flags = ::fcntl(static_cast<int>(socket), F_GETFD);
    return flags >= 0 && ::fcntl(static_cast<int>(socket), F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

}  // namespace platform

namespace platform {

void close_own_copy(Socket& socket) {
    if (socket.valid()) ::close(static_cast<int>(socket.release()));
}

}  // namespace platform
