#pragma once
// The exchange of one command APDU with the card emulator, shared by both programs.
// The link itself (opening, watching, closing) belongs to each program's supervisor;
// each program also supplies the guard that admits one exchange at a time.

#include "iso7816/raw_link.h"
#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cardlink {

// The card emulator's fixed address.
inline constexpr platform::Ipv4Endpoint kCardEmulator = platform::loopback(platform::kRawLinkPort);

// The longest reply: 256 data bytes and SW1 SW2. Callers' buffers hold at least this.
inline constexpr std::size_t kLongestReply = iso7816::raw_link::kLongestReply;

// Reply bytes to await for a command, by the raw link's rule (iso7816::raw_link::reply_length):
// P3 + 2 for a command of exactly 5 bytes (258 when P3 is 0), 2 for a command with data. A
// command shorter than 5 bytes has no P3 and awaits a status-only reply.
int expected_reply_length(std::span<const std::uint8_t> command);

// When exactly two bytes of a longer reply have come, whether they are the whole reply. The
// rule oskaro and quorvik have always followed takes any two bytes for a status-only reply;
// the kit's own links (the pcscd driver, cardscript) take them for one only when they are a
// status word a card sends alone (SW1 61 to 6F, or 9X), so a card that writes its data and
// its status word apart is read whole.
enum class StatusOnlyRule { AnyTwoBytes, StatusWordAlone };

// True for an SW1 that a card sends with SW2 and no data (6X except 60, and 9X).
bool is_lone_status_sw1(std::uint8_t sw1);

// Each program's admission rule around the shared core.
class ExchangeGuard {
public:
    virtual ~ExchangeGuard() = default;
    // Returns the link's socket when the exchange may go ahead, kNoSocket to refuse.
    virtual platform::SocketHandle admit() = 0;
    // Called once after every admitted exchange, successful or not.
    virtual void finish() = 0;
    virtual StatusOnlyRule status_only_rule() const { return StatusOnlyRule::AnyTwoBytes; }
    // When the whole reply must be there: the receives after the first wait only until then.
    // The first is left to the socket's own bound, which a link that sets a deadline makes no
    // longer than it, so a reply that comes whole costs no extra call. nullopt leaves every
    // receive to the socket's bound, if it has one.
    virtual std::optional<std::chrono::steady_clock::time_point> reply_deadline() const { return std::nullopt; }
};

// A guard for a link whose owner already admits one exchange at a time (a lock of its own,
// or a single thread): it only lends the socket.
class LentSocket final : public ExchangeGuard {
public:
    explicit LentSocket(platform::SocketHandle link, StatusOnlyRule rule = StatusOnlyRule::AnyTwoBytes,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
        : link_(link), rule_(rule), deadline_(deadline) {}
    platform::SocketHandle admit() override { return link_; }
    void finish() override {}
    StatusOnlyRule status_only_rule() const override { return rule_; }
    std::optional<std::chrono::steady_clock::time_point> reply_deadline() const override { return deadline_; }

private:
    platform::SocketHandle link_;
    StatusOnlyRule rule_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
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
// reply length (the expected length, or 2 for a status-only reply as the guard's rule says),
// or -1 when refused by the guard, when send or receive fails or the guard's deadline passes,
// when length is 0, when the buffer cannot hold the command or the reply, or when bytes
// already wait on the link (nothing is sent then, and the bytes stay for the supervisor to
// find).
// meanwhile, when given, runs once the whole command has been sent.
int exchange_apdu(ExchangeGuard& guard, std::span<std::uint8_t> buffer, int length, ReceiveArea area,
                  AwaitingReply* meanwhile = nullptr);

}  // namespace cardlink
