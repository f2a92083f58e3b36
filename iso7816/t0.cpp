#include "iso7816/t0.h"

#include "iso7816/apdu.h"
#include "iso7816/instructions.h"
#include "iso7816/raw_link.h"

namespace iso7816::t0 {
namespace {

constexpr std::uint8_t kProprietaryClass = 0x80;
constexpr std::size_t kStatusLength = 2;

using Bytes = std::vector<std::uint8_t>;

void append_status(Bytes& reply, StatusWord status) {
    const auto bytes = status_bytes(status);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
}

Bytes status_only(StatusWord status) {
    const auto bytes = status_bytes(status);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::uint8_t count_byte(std::size_t count) { return static_cast<std::uint8_t>(count >= kShortLeMaximum ? 0 : count); }

StatusWord bytes_available(std::size_t count) { return status_word(kSw1BytesAvailable, count_byte(count)); }

StatusWord wrong_le(std::size_t available) { return status_word(kSw1WrongLe, count_byte(available)); }

bool is_get_response(std::span<const std::uint8_t> command) {
    return command.size() == raw_link::kHeaderWithP3 && (command[0] & kProprietaryClass) == 0 &&
           command[1] == ins::kGetResponse && command[2] == 0 && command[3] == 0;
}

Bytes serve_held(HeldResponse& held, std::size_t asked) {
    if (asked > held.data.size()) return status_only(wrong_le(held.data.size()));
    const auto cut = held.data.begin() + static_cast<std::ptrdiff_t>(asked);
    Bytes reply(held.data.begin(), cut);
    held.data.erase(held.data.begin(), cut);
    if (held.data.empty()) {
        append_status(reply, held.final_status);
        held = {};
    } else {
        append_status(reply, bytes_available(held.data.size()));
    }
    return reply;
}

std::optional<Bytes> answer_from_held(std::span<const std::uint8_t> command, HeldResponse& held) {
    if (held.data.empty() || !is_get_response(command)) {
        held = {};
        return std::nullopt;
    }
    return serve_held(held, short_ne(command[kHeaderLength]));
}

Bytes shape_reply(std::span<const std::uint8_t> command, std::span<const std::uint8_t> card_reply, HeldResponse& held) {
    held = {};
    const auto data = card_reply.first(card_reply.size() - kStatusLength);
    const StatusWord status = status_word(card_reply[card_reply.size() - 2], card_reply.back());
    if (data.empty()) return Bytes(card_reply.begin(), card_reply.end());
    if (command.size() != raw_link::kHeaderWithP3) {
        held = {Bytes(data.begin(), data.end()), status};
        return status_only(bytes_available(data.size()));
    }
    const std::size_t asked = short_ne(command[kHeaderLength]);
    if (data.size() == asked) return Bytes(card_reply.begin(), card_reply.end());
    if (data.size() < asked) return status_only(wrong_le(data.size()));
    held = {Bytes(data.begin(), data.end()), status};
    return serve_held(held, asked);
}

}  // namespace iso7816::t0
