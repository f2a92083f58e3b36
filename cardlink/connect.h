#pragma once
// Connecting a card link's socket with a bounded wait, the one way every link of the kit
// connects: oskaro waits for the whole attempt at once, quorvik polls it on each tick,
// the pcscd driver and cardscript wait once per attempt.

#include "platform/result.h"
#include "platform/socket.h"

#include <chrono>

namespace cardlink {

enum class ConnectProgress { Connected, Pending };

// First starts the connect; Later only waits again for one that a First try left Pending.
enum class ConnectTry { First, Later };

// A First try switches the socket to non-blocking mode, starts the connect and switches it
// back to blocking mode (an immediate connect is Connected without any wait). Then, for
// both tries, it waits up to `wait` for the connect to complete. Connected leaves the
// socket blocking, as the exchange needs; Pending means the wait ran out. A failure (the
// mode cannot be switched, the connect is refused or fails, the wait fails) carries its
// reason; the caller closes the socket.
platform::Result<ConnectProgress> connect_with_timeout(platform::SocketHandle socket,
                                                       const platform::Ipv4Endpoint& peer,
                                                       std::chrono::milliseconds wait,
                                                       ConnectTry attempt = ConnectTry::First);

}  // namespace cardlink
