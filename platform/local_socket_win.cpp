#include "local_socket.h"

namespace platform {
namespace {

Failure none() { return {"local sockets are not available in the Windows build", {}}; }

}  // namespace

bool has_local_sockets() { return false; }
Result<Socket> listen_local(const std::string&) { return none(); }
std::optional<Socket> accept_local(SocketHandle) { return std::nullopt; }
Result<Socket> connect_local(const std::string&) { return none(); }
void remove_local(const std::string&) {}

}  // namespace platform
