#include "readerproto/server_frames.h"

#include "hex/digits.h"
#include "hex/pairs.h"

#include <optional>

namespace readerproto {
namespace {

constexpr std::size_t kHeaderLength = 4;   // start and LEN
constexpr std::size_t kTrailerLength = 3;  // check byte and ETX

}  // namespace

int parse_frame(std::span<const char> text, std::span<std::uint8_t> body) {
    if (text.size() < kHeaderLength + kTrailerLength) return 0;
    // Requests are read the way clients have always been read: loosely.
    std::optional<int> length = hex::read_loose_field(text.data() + 2);
    // A length of 00 would never complete and a missing one has no meaning: both are bad.
    if (!length || *length <= 0) return -1;
    auto body_length = static_cast<std::size_t>(*length);
    if (text.size() < kHeaderLength + 2 * body_length + kTrailerLength) return 0;
    if (body.size() < body_length) return -1;
    for (std::size_t i = 0; i < body_length; ++i) {
        std::optional<int> byte = hex::read_loose_field(text.data() + kHeaderLength + 2 * i);
        if (!byte) return -1;
        // A signed pair such as "-1" keeps its two's-complement low byte.
        body[i] = static_cast<std::uint8_t>(*byte);
    }
    return *length;
}

int build_reply(ReaderStatus status, std::span<const std::uint8_t> data, std::span<char> text) {
    const std::size_t n = data.size();
    if (n > kLongestReplyData || text.size() < reply_frame_length(n) + 1) return 0;
    if (n >= kShortestLengthStatusData) status = length_status(n);
    const auto len = static_cast<std::uint8_t>(n + 1 > kLongestBody ? kLongestBody : n + 1);

    std::uint8_t check = kFrameStart ^ len ^ to_byte(status);
    char* out = text.data();
    out = hex::put_byte(out, kFrameStart);
    out = hex::put_byte(out, len);
    out = hex::put_byte(out, to_byte(status));
    for (std::uint8_t byte : data) {
        out = hex::put_byte(out, byte);
        check ^= byte;
    }
    out = hex::put_byte(out, check);
    *out++ = kFrameEnd;
    *out = '\0';
    return static_cast<int>(reply_frame_length(n));
}

}  // namespace readerproto
