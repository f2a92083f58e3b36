#include "emulator/openpgp/command.h"

namespace cardemu::openpgp {
namespace {

constexpr std::size_t kHeaderSize = 4;

std::size_t short_length(std::uint8_t byte, std::size_t zero_means) { return byte == 0 ? zero_means : byte; }

std::size_t extended_length(std::span<const std::uint8_t> two, std::size_t zero_means) {
    const std::size_t value = static_cast<std::size_t>(two[0]) << 8 | two[1];
    return value == 0 ? zero_means : value;
}

}  // namespace

std::optional<Command> parse_command(std::span<const std::uint8_t> apdu) {
    if (apdu.size() < kHeaderSize) return std::nullopt;
    Command command{apdu[0], apdu[1], apdu[2], apdu[3], {}, kShortReplyMaximum, false, false};
    const auto body = apdu.subspan(kHeaderSize);
    if (body.empty()) return command;
    if (body.size() == 1) {
        command.has_le = true;
        command.reply_limit = short_length(body[0], kShortReplyMaximum);
        return command;
    }
    if (body[0] != 0) {
        const std::size_t lc = body[0];
        if (body.size() != 1 + lc && body.size() != 2 + lc) return std::nullopt;
        command.data.assign(body.begin() + 1, body.begin() + static_cast<std::ptrdiff_t>(1 + lc));
        if (body.size() == 2 + lc) {
            command.has_le = true;
            command.reply_limit = short_length(body[1 + lc], kShortReplyMaximum);
        }
        return command;
    }
    // Extended form: 00 then two length bytes.
    command.extended = true;
    command.reply_limit = kExtendedReplyMaximum;
    if (body.size() == 3) {
        command.has_le = true;
        command.reply_limit = extended_length(body.subspan(1, 2), kExtendedReplyMaximum);
        return command;
    }
    if (body.size() < 3) return std::nullopt;
    const std::size_t lc = extended_length(body.subspan(1, 2), 0);
    if (lc == 0) return std::nullopt;
    if (body.size() != 3 + lc && body.size() != 5 + lc) return std::nullopt;
    command.data.assign(body.begin() + 3, body.begin() + static_cast<std::ptrdiff_t>(3 + lc));
    if (body.size() == 5 + lc) {
        command.has_le = true;
        command.reply_limit = extended_length(body.subspan(3 + lc, 2), kExtendedReplyMaximum);
    }
    return command;
}

}  // namespace cardemu::openpgp
