#include "pcsc/reader_frame_client.h"

#include "hex/digits.h"
#include "netreader/reader_protocol.h"

namespace kitifd {
namespace {

using netreader::ReaderCommand;
using netreader::ReaderStatus;
using netreader::kFrameEnd;
using netreader::kFrameStart;

// LEN FF with an ordinary status: the status and 254 data bytes.
constexpr std::size_t kLongestLenData = netreader::kLongestBody - 1;

// Characters besides the body's: 60, LEN, check (two digits each) and ETX.
constexpr std::size_t kFrameOverhead = 7;

// Bytes of a reply before its data: start, LEN and status.
constexpr std::size_t kHeadBytes = 3;

void put_byte(std::uint8_t byte, char*& at) { at = hex::put_byte(at, byte); }

// Reply bytes are exactly two digits each.
std::optional<std::uint8_t> byte_at(std::span<const char> text, std::size_t index) {
    return hex::read_byte(text[2 * index], text[2 * index + 1]);
}

std::optional<std::size_t> data_length(std::uint8_t len, ReaderStatus status) {
    if (len == 0) return std::nullopt;
    if (len < netreader::kLongestBody) return std::size_t{len} - 1u;
    if (netreader::is_length_status(status)) return netreader::length_status_data(status);
    return kLongestLenData;
}

}  // namespace

std::size_t encode_apdu_request(std::span<const std::uint8_t> apdu, std::span<char> text) {
    if (apdu.empty() || apdu.size() > kLongestFramedApdu) return 0;
    const std::size_t body_length = apdu.size() + 1;
    const std::size_t length = 2 * body_length + kFrameOverhead;
    if (text.size() < length) return 0;

    auto len = static_cast<std::uint8_t>(body_length);
    const std::uint8_t command = netreader::to_byte(ReaderCommand::CommandApdu);
    std::uint8_t check = kFrameStart ^ len ^ command;
    char* at = text.data();
    put_byte(kFrameStart, at);
    put_byte(len, at);
    put_byte(command, at);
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
    auto data = data_length(*len, static_cast<ReaderStatus>(*status));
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
    for (std::size_t index = 0; index < count + kHeadBytes; ++index) {
        auto byte = byte_at(frame, index);
        if (!byte) return reply;
        check ^= *byte;
        if (index >= kHeadBytes) data[index - kHeadBytes] = *byte;
    }
    auto sent_check = byte_at(frame, count + kHeadBytes);
    if (!sent_check || *sent_check != check) return reply;

    const auto status = static_cast<ReaderStatus>(*byte_at(frame, 2));
    if (status == ReaderStatus::StatusFailed && count == 0) {
        reply.status = ReplyStatus::Failed;
    } else if (status == ReaderStatus::StatusOk || netreader::is_length_status(status)) {
        reply.status = ReplyStatus::Done;
        reply.length = count;
    }
    return reply;
}

}  // namespace kitifd
