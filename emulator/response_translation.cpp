#include "emulator/response_translation.h"

#include <cstddef>

namespace cardemu {
namespace {

constexpr std::size_t kHeaderWithP3 = 5;  // CLA INS P1 P2 P3: the only length a client awaits data for
constexpr std::size_t kStatusBytes = 2;
constexpr std::size_t kLongestShortReply = 256;
constexpr std::uint8_t kInsGetResponse = 0xC0;
constexpr std::uint8_t kProprietaryClass = 0x80;
constexpr std::uint8_t kSw1BytesAvailable = 0x61;
constexpr std::uint8_t kSw1WrongLe = 0x6C;

// P3 as a count of response bytes: 0 asks for 256.
std::size_t asked_length(std::span<const std::uint8_t> command) { return command[4] == 0 ? kLongestShortReply : command[4]; }

// 61 XX: XX bytes are waiting, 00 for 256 or more.
Bytes bytes_available(std::size_t count) {
    return {kSw1BytesAvailable, static_cast<std::uint8_t>(count >= kLongestShortReply ? 0 : count)};
}

// Of an interindustry class (any channel); a proprietary class may use C0 for its own ends.
bool is_get_response(std::span<const std::uint8_t> command) {
    return command.size() == kHeaderWithP3 && (command[0] & kProprietaryClass) == 0 && command[1] == kInsGetResponse &&
           command[2] == 0 && command[3] == 0;
}

}  // namespace

std::optional<Bytes> answer_from_held(std::span<const std::uint8_t> command, HeldResponse& held) {
    if (held.data.empty() || !is_get_response(command)) {
        held = {};
        return std::nullopt;
    }
    const std::size_t asked = asked_length(command);
    // Fewer held than asked: T=0's answer, and the data stays for the GET RESPONSE that follows.
    if (asked > held.data.size()) return Bytes{kSw1WrongLe, static_cast<std::uint8_t>(held.data.size())};
    Bytes reply(held.data.begin(), held.data.begin() + static_cast<std::ptrdiff_t>(asked));
    held.data.erase(held.data.begin(), held.data.begin() + static_cast<std::ptrdiff_t>(asked));
    if (held.data.empty()) {
        reply.push_back(held.sw1);
        reply.push_back(held.sw2);
        held = {};
    } else {
        Bytes announce = bytes_available(held.data.size());
        reply.insert(reply.end(), announce.begin(), announce.end());
    }
    return reply;
}

Bytes shape_reply(std::span<const std::uint8_t> command, std::span<const std::uint8_t> card_reply, HeldResponse& held) {
    held = {};
    const auto data = card_reply.first(card_reply.size() - kStatusBytes);
    const std::uint8_t sw1 = card_reply[card_reply.size() - 2];
    const std::uint8_t sw2 = card_reply[card_reply.size() - 1];
    if (data.empty()) return Bytes(card_reply.begin(), card_reply.end());
    if (command.size() != kHeaderWithP3) {
        held = {Bytes(data.begin(), data.end()), sw1, sw2};
        return bytes_available(data.size());
    }
    const std::size_t asked = asked_length(command);
    if (data.size() == asked) return Bytes(card_reply.begin(), card_reply.end());
    if (data.size() < asked) return {kSw1WrongLe, static_cast<std::uint8_t>(data.size())};
    held = {Bytes(data.begin() + static_cast<std::ptrdiff_t>(asked), data.end()), sw1, sw2};
    Bytes reply(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(asked));
    Bytes announce = bytes_available(held.data.size());
    reply.insert(reply.end(), announce.begin(), announce.end());
    return reply;
}

}  // namespace cardemu
