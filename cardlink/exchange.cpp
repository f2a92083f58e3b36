#include "cardlink/exchange.h"

#include <algorithm>
#include <array>
#include <utility>

namespace cardlink {
namespace {

// A reply of SW1 SW2 alone.
constexpr int kStatusOnly = 2;
// The private receive area: the longest reply (258 bytes) with room to spare, the size the
// workbench has always given it.
constexpr std::size_t kPrivateReplyArea = 512;
// CLA INS P1 P2 P3: a command of exactly this length awaits data; P3 is its last byte.
constexpr std::size_t kHeaderLength = 5;
constexpr std::size_t kP3 = 4;

bool send_command(platform::SocketHandle link, std::span<const std::uint8_t> command) {
    std::size_t sent = 0;
    while (sent < command.size()) {
        long count = platform::send_some(link, command.subspan(sent));
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Bytes that wait on the link before a command goes belong to no command (the surplus of an
// earlier reply, or bytes sent unasked): read as this command's reply they would hand it
// another's. They are left where they are, so the supervisor's probe finds the link readable
// and rebuilds it. The look never waits and costs one system call, which a command close
// behind a drained reply is spared (kDrainedReplyTrust).
bool has_stale_bytes(platform::SocketHandle link, LastReply* last) {
    if (last != nullptr) {
        std::optional<std::chrono::steady_clock::time_point> drained = std::exchange(last->drained_at, std::nullopt);
        if (drained && std::chrono::steady_clock::now() - *drained < kDrainedReplyTrust) return false;
    }
    return platform::has_pending_input(link);
}

struct ReplyReceived {
    int length = -1;
    bool drained = false;  // read to its expected end, and nothing was left queued behind it
};

// Receives until the expected length is there, or until exactly two bytes are there
// after some call (a status-only reply, after which the rest may still come).
ReplyReceived receive_reply(platform::SocketHandle link, std::span<std::uint8_t> area, int expected) {
    int total = 0;
    for (;;) {
        auto room = area.subspan(static_cast<std::size_t>(total), static_cast<std::size_t>(expected - total));
        platform::Receipt receipt = platform::receive_noting_rest(link, room);
        if (receipt.count <= 0) return {};
        total += static_cast<int>(receipt.count);
        if (total == expected) return {expected, receipt.left == std::size_t{0}};
        if (total == kStatusOnly) return {kStatusOnly, false};
    }
}

ReplyReceived exchange_on_link(platform::SocketHandle link, std::span<std::uint8_t> buffer, int length,
                               ReceiveArea area, AwaitingReply* meanwhile, LastReply* last) {
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return {};
    auto command = buffer.first(static_cast<std::size_t>(length));
    int expected = expected_reply_length(command);
    if (static_cast<std::size_t>(expected) > buffer.size()) return {};
    if (has_stale_bytes(link, last)) return {};
    if (!send_command(link, command)) return {};
    if (meanwhile != nullptr) meanwhile->command_sent();

    if (area == ReceiveArea::CallerBuffer) return receive_reply(link, buffer, expected);

    std::array<std::uint8_t, kPrivateReplyArea> reply{};
    ReplyReceived received = receive_reply(link, reply, expected);
    if (received.length > 0) std::copy_n(reply.begin(), received.length, buffer.begin());
    return received;
}

}  // namespace

int expected_reply_length(std::span<const std::uint8_t> command) {
    if (command.size() != kHeaderLength) return kStatusOnly;
    std::uint8_t p3 = command[kP3];
    return p3 == 0 ? static_cast<int>(kLongestReply) : p3 + kStatusOnly;
}

int exchange_apdu(ExchangeGuard& guard, std::span<std::uint8_t> buffer, int length, int& reader_status,
                  ReceiveArea area, AwaitingReply* meanwhile) {
    reader_status = 0;
    platform::SocketHandle link = guard.admit();
    if (link == platform::kNoSocket) return -1;
    LastReply* last = guard.last_reply();
    ReplyReceived received = exchange_on_link(link, buffer, length, area, meanwhile, last);
    if (last != nullptr && received.drained) last->drained_at = std::chrono::steady_clock::now();
    guard.finish();
    return received.length;
}

}  // namespace cardlink
