#include "pcsc/reader_frame_client.h"

namespace kitifd {
namespace {

constexpr std::uint8_t kFrameStart = 0x60;
constexpr char kFrameEnd = 0x03;
constexpr std::uint8_t kCommandApdu = 0xDA;
constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusFailed = 0xFB;
constexpr std::uint8_t kLongLength = 0xFF;
constexpr std::uint8_t kStatusLength255 = 0xE1;
constexpr std::uint8_t kStatusLength258 = 0xE4;
constexpr std::size_t kLongestLenData = 254;  // data bytes when LEN is FF and the status is ordinary

// Characters besides the body's: 60, LEN, check (two digits each) and ETX.
constexpr std::size_t kFrameOverhead = 7;

constexpr char kDigits[] = "0123456789ABCDEF";

void put_byte(std::uint8_t byte, char*& at) {
    *at++ = kDigits[byte >> 4];
    *at++ = kDigits[byte & 0x0F];
}

std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

std::optional<std::uint8_t> byte_at(std::span<const char> text, std::size_t index) {
    auto high = digit_value(text[2 * index]);
    auto low = digit_value(text[2 * index + 1]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

std::optional<std::size_t> data_length(std::uint8_t len, std::uint8_t status) {
    if (len == 0) return std::nullopt;
    if (len < kLongLength) return std::size_t{len} - 1u;
    if (status >= kStatusLength255 && status <= kStatusLength258) return std::size_t{255} + static_cast<std::size_t>(status - kStatusLength255);
    return kLongestLenData;
}

}  // namespace

std::size_t encode_apdu_request(std::span<const std::uint8_t> apdu, std::span<char> text) {
    if (apdu.empty() || apdu.size() > kLongestFramedApdu) return 0;
    const std::size_t body_length = apdu.size() + 1;
    const std::size_t length = 2 * body_length + kFrameOverhead;
    if (text.size() < length) return 0;

    auto len = static_cast<std::uint8_t>(body_length);
    std::uint8_t check = kFrameStart ^ len ^ kCommandApdu;
    char* at = text.data();
    put_byte(kFrameStart, at);
    put_byte(len, at);
    put_byte(kCommandApdu, at);
    for (std::uint8_t byte : apdu) {
        put_byte(byte, at);
        check ^= byte;
    }
    put_byte(check, at);
    *at = kFrameEnd;
    return length;
}

std::optional<std::size_t> reply_frame_length(std::span<const char> head) {
    if (head.size() < kReplyHeadLength) return std::nullopt;
    auto start = byte_at(head, 0);
    auto len = byte_at(head, 1);
    auto status = byte_at(head, 2);
    if (start != kFrameStart || !len || !status) return std::nullopt;
    auto data = data_length(*len, *status);
    if (!data) return std::nullopt;
    return 2 * (*data + 1) + kFrameOverhead;
}

DecodedReply decode_reply(std::span<const char> frame, std::span<std::uint8_t> data) {
    DecodedReply reply;
    auto expected = reply_frame_length(frame);
    if (!expected || frame.size() != *expected || frame.back() != kFrameEnd) return reply;

    const std::size_t count = (frame.size() - kFrameOverhead) / 2 - 1;  // data bytes after the status
    if (count > data.size()) return reply;
    std::uint8_t check = 0;
    for (std::size_t index = 0; index < count + 3; ++index) {
        auto byte = byte_at(frame, index);
        if (!byte) return reply;
        check ^= *byte;
        if (index >= 3) data[index - 3] = *byte;
    }
    auto sent_check = byte_at(frame, count + 3);
    if (!sent_check || *sent_check != check) return reply;

    std::uint8_t status = *byte_at(frame, 2);
    if (status == kStatusFailed && count == 0) {
        reply.status = ReplyStatus::Failed;
    } else if (status == kStatusOk || (status >= kStatusLength255 && status <= kStatusLength258)) {
        reply.status = ReplyStatus::Done;
        reply.length = count;
    }
    return reply;
}

}  // namespace kitifd
