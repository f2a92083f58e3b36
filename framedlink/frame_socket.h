#pragma once
// One message at a time on a connected socket, for the clients of the framed link (the
// pcscd driver, cardscript): a send in one piece and a receive with a bound on its time.

#include "framedlink/frame_codec.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <chrono>

namespace framedlink {

// Sends the message with its length in one send. Fails when the message is too long for a
// frame or the link fails.
platform::Status send_message(platform::SocketHandle socket, std::span<const std::uint8_t> message);

// Waits for one whole message, at most `limit` in all. Fails when the link closes or fails,
// or when the time runs out (timed_out then says so); the link is then out of step and the
// caller closes it.
struct Received {
    platform::Result<Bytes> message = platform::Failure{"nothing received", {}};
    bool timed_out = false;
};
// Acknowledge::Promptly acknowledges each piece at once: for a peer that sends a message's
// length and its bytes apart with Nagle's algorithm on, and so waits for the first
// acknowledgement before the rest leaves.
enum class Acknowledge { AsUsual, Promptly };
Received receive_message(platform::SocketHandle socket, std::chrono::milliseconds limit,
                         Acknowledge acknowledge = Acknowledge::AsUsual);

}  // namespace framedlink
