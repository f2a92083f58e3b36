#pragma once
// The exchange of one command APDU with the card emulator, shared by both programs.
// The link itself (opening, watching, closing) belongs to each program's supervisor;
// each program also supplies the guard that admits one exchange at a time.

#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cardlink {

// The card emulator's fixed address.
inline constexpr platform::Ipv4Endpoint kCardEmulator = platform::loopback(2020);

// The longest reply: 256 data bytes and SW1 SW2. Callers' buffers hold at least this.
inline constexpr std::size_t kLongestReply = 258;

// Reply bytes to await for a command: P3 + 2 for a command of exactly 5 bytes (258 when
// P3 is 0), 2 for a command with data. A command shorter than 5 bytes has no P3 and
// awaits a status-only reply.
int expected_reply_length(std::span<const std::uint8_t> command);

// Kept by a link from one exchange to the next: when its last reply was read whole and
// nothing was left queued behind it (the system said so with the last receive).
struct LastReply {
    std::optional<std::chrono::steady_clock::time_point> drained_at;
};

// How soon after such a reply the next command may go without the look for stale bytes
// first: about a round trip on loopback. The look is as blind for that long already, from
// the moment it is made until the reply arrives; so a command that follows a drained reply
// this closely (a script at full speed) loses nothing to skipping it, while a command after
// any longer pause (typed, or after a wait) gets the look.
inline constexpr std::chrono::microseconds kDrainedReplyTrust{20};

// Each program's admission rule around the shared core.
class ExchangeGuard {
public:
    virtual ~ExchangeGuard() = default;
    // Returns the link's socket when the exchange may go ahead, kNoSocket to refuse.
    virtual platform::SocketHandle admit() = 0;
    // Called once after every admitted exchange, successful or not.
    virtual void finish() = 0;
    // The admitted link's record of its last reply, used and renewed by the exchange; a
    // link that keeps none (nullptr) has the look for stale bytes before every command.
    virtual LastReply* last_reply() { return nullptr; }
};

// A guard for a link whose owner already admits one exchange at a time (a lock of its own,
// or a single thread): it only lends the socket.
class LentSocket final : public ExchangeGuard {
public:
    explicit LentSocket(platform::SocketHandle link) : link_(link) {}
    platform::SocketHandle admit() override { return link_; }
    void finish() override {}

private:
    platform::SocketHandle link_;
};

// Work for the time the card takes to answer, such as showing what the previous command
// printed: run once the command has gone, before the reply is awaited.
class AwaitingReply {
public:
    virtual void command_sent() = 0;

protected:
    ~AwaitingReply() = default;
};

// Where the reply is gathered: straight into the caller's buffer (a failed receive may
// leave part of a reply there), or in a private buffer copied out only when complete.
enum class ReceiveArea { CallerBuffer, PrivateBuffer };

// Sends the first `length` bytes of `buffer` and puts the reply at its start. Result: the
// reply length (the expected length, or 2 for a status-only reply), or -1 when refused
// by the guard, when send or receive fails, when length is 0, when the buffer cannot
// hold the command or the reply, or when bytes already wait on the link (nothing is sent
// then, and the bytes stay for the supervisor to find; see LastReply for when the look is
// skipped). reader_status is always set to 0.
// meanwhile, when given, runs once the whole command has been sent.
int exchange_apdu(ExchangeGuard& guard, std::span<std::uint8_t> buffer, int length, int& reader_status,
                  ReceiveArea area, AwaitingReply* meanwhile = nullptr);

}  // namespace cardlink
