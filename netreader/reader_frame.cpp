#include "netreader/reader_frame.h"

#include "hex/digits.h"
#include "hex/pairs.h"

#include <optional>

namespace netreader {
namespace {

constexpr std::size_t kHeaderLength = 4;   // start and LEN
constexpr std::size_t kTrailerLength = 3;  // check byte and ETX

// Reply bytes are read strictly: exactly two hex digits.
std::optional<std::uint8_t> read_byte(const char* pair) { return hex::read_byte(pair[0], pair[1]); }

// A frame that cannot be built or read; the system has nothing to say about it.
platform::Failure bad_frame(const char* reason) { return {reason, {}}; }

// Data bytes a reply with this LEN and status carries.
std::size_t reply_data_length(std::uint8_t len, ReaderStatus status) {
    if (is_length_status(status)) return length_status_data(status);
    return len - 1u;
}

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

platform::Result<std::size_t> build_request(std::span<const std::uint8_t> body, std::span<char> text) {
    const std::size_t n = body.size();
    const std::size_t length = kHeaderLength + 2 * n + kTrailerLength;
    if (n == 0) return bad_frame("a request needs a command byte");
    if (n > kLongestBody) return bad_frame("a request body holds at most 255 bytes");
    if (text.size() < length + 1) return bad_frame("no room for the request frame");
    const auto len = static_cast<std::uint8_t>(n);
    std::uint8_t check = kFrameStart ^ len;
    char* out = text.data();
    out = hex::put_byte(out, kFrameStart);
    out = hex::put_byte(out, len);
    for (std::uint8_t byte : body) {
        out = hex::put_byte(out, byte);
        check ^= byte;
    }
    out = hex::put_byte(out, check);
    *out++ = kFrameEnd;
    *out = '\0';
    return length;
}

platform::Result<std::optional<ParsedReply>> parse_reply(std::span<const char> text, std::span<std::uint8_t> data) {
    constexpr std::size_t kHeaderWithStatus = kHeaderLength + 2;
    const std::optional<ParsedReply> incomplete;
    if (text.size() < kHeaderWithStatus) return incomplete;
    std::optional<std::uint8_t> start = read_byte(text.data());
    std::optional<std::uint8_t> len = read_byte(text.data() + 2);
    std::optional<std::uint8_t> status_byte = read_byte(text.data() + 4);
    if (start != kFrameStart || !len || *len == 0 || !status_byte) return bad_frame("bad reply head");
    const auto status = static_cast<ReaderStatus>(*status_byte);
    const std::size_t n = reply_data_length(*len, status);
    const std::size_t length = reply_frame_length(n);
    if (n > data.size()) return bad_frame("reply data longer than the buffer");
    if (text.size() < length) return incomplete;
    std::uint8_t check = kFrameStart ^ *len ^ *status_byte;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint8_t> byte = read_byte(text.data() + kHeaderWithStatus + 2 * i);
        if (!byte) return bad_frame("bad reply data");
        data[i] = *byte;
        check ^= *byte;
    }
    std::optional<std::uint8_t> sent_check = read_byte(text.data() + kHeaderWithStatus + 2 * n);
    if (sent_check != check) return bad_frame("bad reply check byte");
    if (text[length - 1] != kFrameEnd) return bad_frame("reply without its end character");
    return std::optional<ParsedReply>(ParsedReply{length, status, n});
}

}  // namespace netreader
