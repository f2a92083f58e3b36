#include "local_socket.h"

#include <winsock2.h>

namespace platform {
namespace {

Failure none() { return {"local sockets are not available in the Windows build", {}}; }

}  // namespace

bool has_local_sockets() { return false; }
Result<Socket> listen_local(const std::string&, int) { return none(); }
std::optional<Socket> accept_local(SocketHandle) { return std::nullopt; }
Result<Socket> connect_local(const std::string&) { return none(); }
void remove_local(const std::string&) {}
bool send_text(SocketHandle socket, std::string_view text) { return send_all(socket, as_bytes(std::span(text))); }
void close_own_copy(Socket& socket) {
    if (socket.valid()) ::closesocket(static_cast<SOCKET>(socket.release()));
}

}  // namespace platform
