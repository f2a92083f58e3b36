#pragma once
// Sockets named by a path in the file system, for a program's local control channel.
// local_socket_posix.cpp makes them Unix-domain stream sockets; the Windows build has none
// yet and every call there fails, saying so.

#include "result.h"
#include "socket.h"

#include <optional>

#include <string>

namespace platform {

// Whether this build has local sockets at all.
bool has_local_sockets();

// Listens at path, which group and others may not use (only its owner may connect). A socket file left by a process
// that is gone is replaced; a path in use by a live listener, or any other file, is refused.
Result<Socket> listen_local(const std::string& path);

// The next connection to a local listener; nullopt when the listener was shut down.
std::optional<Socket> accept_local(SocketHandle listener);

// Connects to the listener at path.
Result<Socket> connect_local(const std::string& path);

// Removes the socket file of a listener that has stopped.
void remove_local(const std::string& path);

}  // namespace platform
