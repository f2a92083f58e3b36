#pragma once
// Local (Unix-domain) stream sockets, where the system has them.

#include "platform/socket.h"

#include <string>

namespace platform {

// A stream socket bound to a new file at path and listening; invalid when the path is too
// long for a socket address, exists already, or the socket cannot be made.
Socket listen_unix_socket(const std::string& path, int backlog);

// Lets a child process inherit the socket across exec (false when refused).
bool share_with_children(SocketHandle socket);

}  // namespace platform

namespace platform {

// Closes this process's copy of a socket that a child holds too, without the shutdown that
// Socket::close does first (which would end the child's use of it as well).
void close_own_copy(Socket& socket);

}  // namespace platform
