#include "netreader/reader_frame.h"

#include <array>
#include <optional>

namespace netreader {
namespace {

constexpr std::size_t kHeaderLength = 4;   // start and LEN
constexpr std::size_t kTrailerLength = 3;  // check byte and ETX

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a two-character field the way clients have always been read: leading blanks
// skipped, one sign accepted, reading stops at the first character that is not a hex
// digit. A field without any digit has no value.
std::optional<int> read_hex_field(const char* field) {
    std::size_t i = 0;
    constexpr std::size_t width = 2;
    while (i < width && is_blank(field[i])) ++i;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int value = 0;
    bool any_digit = false;
    for (; i < width; ++i) {
        int digit = hex_value(field[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    return negative ? -value : value;
}

constexpr std::array<char, 16> kUpperDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

char* put_byte(char* out, std::uint8_t byte) {
    *out++ = kUpperDigits[byte >> 4];
    *out++ = kUpperDigits[byte & 0x0F];
    return out;
}

// Strict: exactly two hex digits.
std::optional<std::uint8_t> read_byte(const char* pair) {
    int high = hex_value(pair[0]);
    int low = hex_value(pair[1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high << 4 | low);
}

// Data bytes a reply with this LEN and status carries.
std::size_t reply_data_length(std::uint8_t len, std::uint8_t status) {
    if (status >= StatusLength255 && status <= StatusLength258) return 255u + (status - StatusLength255);
    return len - 1u;
}

}  // namespace

int parse_frame(std::span<const char> text, std::span<std::uint8_t> body) {
    if (text.size() < kHeaderLength + kTrailerLength) return 0;
    std::optional<int> length = read_hex_field(text.data() + 2);
    // A length of 00 would never complete and a missing one has no meaning: both are bad.
    if (!length || *length <= 0) return -1;
    auto body_length = static_cast<std::size_t>(*length);
    if (text.size() < kHeaderLength + 2 * body_length + kTrailerLength) return 0;
    if (body.size() < body_length) return -1;
    for (std::size_t i = 0; i < body_length; ++i) {
        std::optional<int> byte = read_hex_field(text.data() + kHeaderLength + 2 * i);
        if (!byte) return -1;
        // A signed pair such as "-1" keeps its two's-complement low byte.
        body[i] = static_cast<std::uint8_t>(*byte);
    }
    return *length;
}

int build_reply(std::uint8_t status, std::span<const std::uint8_t> data, std::span<char> text) {
    const std::size_t n = data.size();
    if (n > kLongestReplyData || text.size() < reply_frame_length(n) + 1) return 0;
    // LEN cannot say 256 or more, so the longest replies carry their length in the status.
    if (n >= 255) status = static_cast<std::uint8_t>(StatusLength255 + (n - 255));
    const auto len = static_cast<std::uint8_t>(n + 1 > 255 ? 255 : n + 1);

    std::uint8_t check = kFrameStart ^ len ^ status;
    char* out = text.data();
    out = put_byte(out, kFrameStart);
    out = put_byte(out, len);
    out = put_byte(out, status);
    for (std::uint8_t byte : data) {
        out = put_byte(out, byte);
        check ^= byte;
    }
    out = put_byte(out, check);
    *out++ = kFrameEnd;
    *out = '\0';
    return static_cast<int>(reply_frame_length(n));
}

int build_request(std::span<const std::uint8_t> body, std::span<char> text) {
    constexpr std::size_t kLongestBody = 255;
    const std::size_t n = body.size();
    const std::size_t length = kHeaderLength + 2 * n + kTrailerLength;
    if (n == 0 || n > kLongestBody || text.size() < length + 1) return 0;
    const auto len = static_cast<std::uint8_t>(n);
    std::uint8_t check = kFrameStart ^ len;
    char* out = text.data();
    out = put_byte(out, kFrameStart);
    out = put_byte(out, len);
    for (std::uint8_t byte : body) {
        out = put_byte(out, byte);
        check ^= byte;
    }
    out = put_byte(out, check);
    *out++ = kFrameEnd;
    *out = '\0';
    return static_cast<int>(length);
}

ParsedReply parse_reply(std::span<const char> text, std::span<std::uint8_t> data) {
    constexpr std::size_t kHeaderWithStatus = kHeaderLength + 2;
    ParsedReply reply;
    if (text.size() < kHeaderWithStatus) return reply;
    std::optional<std::uint8_t> start = read_byte(text.data());
    std::optional<std::uint8_t> len = read_byte(text.data() + 2);
    std::optional<std::uint8_t> status = read_byte(text.data() + 4);
    if (start != kFrameStart || !len || *len == 0 || !status) return {-1};
    const std::size_t n = reply_data_length(*len, *status);
    const std::size_t length = reply_frame_length(n);
    if (n > data.size()) return {-1};
    if (text.size() < length) return reply;
    std::uint8_t check = kFrameStart ^ *len ^ *status;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint8_t> byte = read_byte(text.data() + kHeaderWithStatus + 2 * i);
        if (!byte) return {-1};
        data[i] = *byte;
        check ^= *byte;
    }
    std::optional<std::uint8_t> sent_check = read_byte(text.data() + kHeaderWithStatus + 2 * n);
    if (sent_check != check || text[length - 1] != kFrameEnd) return {-1};
    return {static_cast<int>(length), *status, n};
}

}  // namespace netreader
