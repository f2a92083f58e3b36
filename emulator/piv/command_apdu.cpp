#include "emulator/piv/command_apdu.h"

namespace cardemu::piv {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kShortLeMaximum = 256;
constexpr std::size_t kExtendedLeMaximum = 65536;

std::size_t short_length(std::uint8_t value) { return value == 0 ? kShortLeMaximum : value; }

std::size_t two_bytes(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
}

std::size_t extended_length(std::size_t value) { return value == 0 ? kExtendedLeMaximum : value; }

std::optional<CommandApdu> parse_body(CommandApdu command, std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> body = bytes.subspan(kHeaderSize);
    if (body.empty()) return command;
    if (body.size() == 1) {
        command.expected = short_length(body[0]);
        return command;
    }
    if (body[0] != 0) {
        const std::size_t lc = body[0];
        if (body.size() == 1 + lc) {
            command.data = body.subspan(1, lc);
            return command;
        }
        if (body.size() == 2 + lc) {
            command.data = body.subspan(1, lc);
            command.expected = short_length(body[1 + lc]);
            return command;
        }
        return std::nullopt;
    }
    // A first body byte of 00 followed by more: the extended forms.
    command.extended = true;
    if (body.size() == 3) {
        command.expected = extended_length(two_bytes(body, 1));
        return command;
    }
    if (body.size() < 3) return std::nullopt;
    const std::size_t lc = two_bytes(body, 1);
    if (lc == 0) return std::nullopt;
    if (body.size() == 3 + lc) {
        command.data = body.subspan(3, lc);
        return command;
    }
    if (body.size() == 5 + lc) {
        command.data = body.subspan(3, lc);
        command.expected = extended_length(two_bytes(body, 3 + lc));
        return command;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CommandApdu> parse_command(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    CommandApdu command;
    command.cla = bytes[0];
    command.ins = bytes[1];
    command.p1 = bytes[2];
    command.p2 = bytes[3];
    return parse_body(command, bytes);
}

}  // namespace cardemu::piv
