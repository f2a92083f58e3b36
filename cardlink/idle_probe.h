#pragma once
// The test both supervisors make of a link while no exchange is in flight.

#include "platform/socket.h"

namespace cardlink {

// Without waiting: a healthy idle link is writable and nothing else. A link the peer has
// closed is readable too (end of stream), and so is one with bytes that nobody asked for
// (the rest of a reply an exchange did not read); either is lost, as is one in error or
// one the test cannot be made on.
bool idle_link_is_healthy(platform::SocketHandle link);

}  // namespace cardlink
