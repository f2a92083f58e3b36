#pragma once
// The reader protocol's one client link, used by the pcscd driver's reader: device and by
// cardscript --reader: a connection to a reader on which each command APDU goes in a DA
// request and exactly one reply frame comes back (nothing of a later frame is ever read).
// The caller makes the connection and admits one exchange at a time.

#include "cardlink/exchange.h"
#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace readerproto {

enum class ClientOutcome {
    Answered,  // the card's reply is in reply[0..length-1]
    Refused,   // the reader answered FB (its card link refused or failed); the link stays
    TooLong,   // more than kLongestApdu bytes: refused before anything was sent; the link stays
    Stale,     // a frame already waited, so its reply would be taken for this command's:
               // nothing was sent and the link is closed
    Failed,    // no link, a failed send or receive, or a damaged frame: the link is closed
    TimedOut,  // the whole exchange outlasted its bound: the link is closed
};

struct ClientReply {
    ClientOutcome outcome = ClientOutcome::Failed;
    std::size_t length = 0;  // reply bytes, for Answered
};

class ClientLink {
public:
    // Takes over a connected socket, closing any before it.
    void attach(platform::Socket socket);
    [[nodiscard]] bool is_open() const noexcept { return socket_.valid(); }
    [[nodiscard]] platform::SocketHandle handle() const noexcept { return socket_.handle(); }
    void close() noexcept { socket_.close(); }

    // Sends apdu and reads its reply frame into reply (room for 258 bytes), the whole
    // exchange bounded by `bound`. meanwhile, when given, runs once the request has gone.
    ClientReply transmit(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                         std::chrono::milliseconds bound, cardlink::AwaitingReply* meanwhile = nullptr);

private:
    platform::Socket socket_;
};

}  // namespace readerproto
