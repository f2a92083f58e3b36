#include "cardlink/exchange.h"

#include "iso7816/raw_link.h"

#include <algorithm>
#include <array>

namespace cardlink {
namespace {

// A reply of SW1 SW2 alone.
constexpr int kStatusOnly = 2;
// The private receive area: the longest reply (258 bytes) with room to spare, the size the
// workbench has always given it.
constexpr std::size_t kPrivateReplyArea = 512;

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
// and rebuilds it. The look never waits and costs one system call before every command.
bool has_stale_bytes(platform::SocketHandle link) { return platform::has_pending_input(link); }

// Waits until the link has something to read, at most until the deadline.
bool readable_in_time(platform::SocketHandle link, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 &&
           platform::wait_readable(link, static_cast<int>(left.count())) == platform::WaitResult::Ready;
}

bool ends_as_status_only(std::span<const std::uint8_t> received, StatusOnlyRule rule) {
    if (received.size() != kStatusOnly) return false;
    return rule == StatusOnlyRule::AnyTwoBytes || is_lone_status_sw1(received[0]);
}

// Receives until the expected length is there, or until exactly two bytes are there after
// some call and the rule takes them for a status-only reply (the rest may still come then).
int receive_reply(platform::SocketHandle link, std::span<std::uint8_t> area, int expected, const ExchangeGuard& guard) {
    const StatusOnlyRule rule = guard.status_only_rule();
    const std::optional<std::chrono::steady_clock::time_point> deadline = guard.reply_deadline();
    int total = 0;
    for (;;) {
        // The first receive is bounded by the socket itself; only a reply that comes in pieces
        // pays for the waits that keep its whole within the deadline.
        if (deadline && total > 0 && !readable_in_time(link, *deadline)) return -1;
        auto room = area.subspan(static_cast<std::size_t>(total), static_cast<std::size_t>(expected - total));
        long count = platform::receive_some(link, room);
        if (count <= 0) return -1;
        total += static_cast<int>(count);
        if (total == expected) return expected;
        if (ends_as_status_only(area.first(static_cast<std::size_t>(total)), rule)) return kStatusOnly;
    }
}

int exchange_on_link(platform::SocketHandle link, std::span<std::uint8_t> buffer, int length, ReceiveArea area,
                     AwaitingReply* meanwhile, const ExchangeGuard& guard) {
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return -1;
    auto command = buffer.first(static_cast<std::size_t>(length));
    int expected = expected_reply_length(command);
    if (static_cast<std::size_t>(expected) > buffer.size()) return -1;
    if (has_stale_bytes(link)) return -1;
    if (!send_command(link, command)) return -1;
    if (meanwhile != nullptr) meanwhile->command_sent();

    if (area == ReceiveArea::CallerBuffer) return receive_reply(link, buffer, expected, guard);

    std::array<std::uint8_t, kPrivateReplyArea> reply{};
    int received = receive_reply(link, reply, expected, guard);
    if (received > 0) std::copy_n(reply.begin(), received, buffer.begin());
    return received;
}

}  // namespace

int expected_reply_length(std::span<const std::uint8_t> command) {
    return static_cast<int>(iso7816::raw_link::reply_length(command));
}

bool is_lone_status_sw1(std::uint8_t sw1) {
    const std::uint8_t high = sw1 & 0xF0;
    return (high == 0x60 && sw1 != 0x60) || high == 0x90;
}

int exchange_apdu(ExchangeGuard& guard, std::span<std::uint8_t> buffer, int length, ReceiveArea area,
                  AwaitingReply* meanwhile) {
    platform::SocketHandle link = guard.admit();
    if (link == platform::kNoSocket) return -1;
    int received = exchange_on_link(link, buffer, length, area, meanwhile, guard);
    guard.finish();
    return received;
}

}  // namespace cardlink
