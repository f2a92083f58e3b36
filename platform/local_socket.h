#pragma once
// Stream sockets named by a path in the file system, for a program's local channels (cardemu's
// control socket, the private pcscd's socket of kit-pcsc-run). local_socket_posix.cpp makes them
// Unix-domain sockets; the Windows build has none yet and every call there fails, saying so.

#include "result.h"
#include "socket.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether this build has local sockets at all.
bool has_local_sockets();

// Listens at path, which group and others may not use (only its owner may connect). A socket file
// left by a process that is gone is replaced; a path in use by a live listener, or any other file,
// is refused, as is a path too long for a socket address.
Result<Socket> listen_local(const std::string& path, int backlog = kSystemMaxBacklog);

// The next connection to a local listener; nullopt when the listener was shut down.
std::optional<Socket> accept_local(SocketHandle listener);

// Connects to the listener at path.
Result<Socket> connect_local(const std::string& path);

// Removes the socket file of a listener that has stopped.
void remove_local(const std::string& path);

// Sends text (one line or several, each ending in '\n') in one call; false when it cannot be sent.
bool send_text(SocketHandle socket, std::string_view text);

// Closes this process's copy of a socket that a child process holds too, without the shutdown
// that Socket::close does first (which would end the child's use of it as well).
void close_own_copy(Socket& socket);

}  // namespace platform
