#include "readerproto/client_frames.h"

#include "hex/digits.h"

#include <algorithm>
#include <array>

namespace readerproto {
namespace {

constexpr std::size_t kHeaderLength = 4;  // start and LEN

// LEN FF with an ordinary status: the status and 254 data bytes.
constexpr std::size_t kLongestLenData = kLongestBody - 1;

// Reply bytes are read strictly: exactly two hex digits.
std::optional<std::uint8_t> read_byte(const char* pair) { return hex::read_byte(pair[0], pair[1]); }

// A frame that cannot be built or read; the system has nothing to say about it.
platform::Failure bad_frame(const char* reason) { return {reason, {}}; }

// Data bytes a reply with this LEN and status carries; a length status says it only with LEN FF.
std::optional<std::size_t> reply_data_length(std::uint8_t len, ReaderStatus status) {
    if (len == 0) return std::nullopt;
    if (len < kLongestBody) {
        if (is_length_status(status)) return std::nullopt;
        return std::size_t{len} - 1u;
    }
    return is_length_status(status) ? length_status_data(status) : kLongestLenData;
}

}  // namespace

platform::Result<std::size_t> build_request(std::span<const std::uint8_t> body, std::span<char> text) {
    const std::size_t n = body.size();
    const std::size_t length = request_frame_length(n);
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

platform::Result<std::size_t> build_apdu_request(std::span<const std::uint8_t> apdu, std::span<char> text) {
    if (apdu.empty()) return bad_frame("a command APDU needs its bytes");
    if (apdu.size() > kLongestApdu) return bad_frame("a request carries a command APDU of at most 254 bytes");
    std::array<std::uint8_t, kLongestBody> body{};
    body[0] = to_byte(ReaderCommand::CommandApdu);
    std::copy(apdu.begin(), apdu.end(), body.begin() + 1);
    return build_request(std::span(body).first(apdu.size() + 1), text);
}

std::optional<std::size_t> reply_length_from_head(std::span<const char> head) {
    if (head.size() < kReplyHeadLength) return std::nullopt;
    std::optional<std::uint8_t> start = read_byte(head.data());
    std::optional<std::uint8_t> len = read_byte(head.data() + 2);
    std::optional<std::uint8_t> status = read_byte(head.data() + 4);
    if (start != kFrameStart || !len || !status) return std::nullopt;
    std::optional<std::size_t> n = reply_data_length(*len, static_cast<ReaderStatus>(*status));
    if (!n) return std::nullopt;
    return reply_frame_length(*n);
}

platform::Result<std::optional<ParsedReply>> parse_reply(std::span<const char> text, std::span<std::uint8_t> data) {
    constexpr std::size_t kHeaderWithStatus = kHeaderLength + 2;
    const std::optional<ParsedReply> incomplete;
    if (text.size() < kReplyHeadLength) return incomplete;
    std::optional<std::size_t> length = reply_length_from_head(text);
    if (!length) return bad_frame("bad reply head");
    const std::size_t n = (*length - reply_frame_length(0)) / 2;
    if (n > data.size()) return bad_frame("reply data longer than the buffer");
    if (text.size() < *length) return incomplete;
    const std::uint8_t len = *read_byte(text.data() + 2);
    const std::uint8_t status_byte = *read_byte(text.data() + 4);
    std::uint8_t check = kFrameStart ^ len ^ status_byte;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint8_t> byte = read_byte(text.data() + kHeaderWithStatus + 2 * i);
        if (!byte) return bad_frame("bad reply data");
        data[i] = *byte;
        check ^= *byte;
    }
    std::optional<std::uint8_t> sent_check = read_byte(text.data() + kHeaderWithStatus + 2 * n);
    if (sent_check != check) return bad_frame("bad reply check byte");
    if (text[*length - 1] != kFrameEnd) return bad_frame("reply without its end character");
    return std::optional<ParsedReply>(ParsedReply{*length, static_cast<ReaderStatus>(status_byte), n});
}

}  // namespace readerproto
