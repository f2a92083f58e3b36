#pragma once
// The client's side of the reader protocol: a request is encoded, a reply frame is measured
// from its head and decoded. Pure text in, bytes out; client_link.h moves the frames.

#include "platform/result.h"
#include "readerproto/protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace readerproto {

// The longest command APDU a request carries: the body (at most 255 bytes) starts with
// the command DA.
inline constexpr std::size_t kLongestApdu = kLongestBody - 1;
// Room for the longest request and reply frames and the NUL written after each.
inline constexpr std::size_t kLongestRequestText = request_frame_length(kLongestBody) + 1;
inline constexpr std::size_t kLongestReplyText = reply_frame_length(kLongestReplyData) + 1;
// Characters that tell a reply frame's length: 60, LEN and the status.
inline constexpr std::size_t kReplyHeadLength = 6;

// Encodes a request frame for body into text, followed by a NUL that is not part of the
// frame. Result: the frame's length, 2*L+7; a failure (nothing written) for an empty body,
// one of more than 255 bytes, or text without room.
platform::Result<std::size_t> build_request(std::span<const std::uint8_t> body, std::span<char> text);
// The request carrying a command APDU (body DA and the APDU); a failure for an empty APDU,
// one of more than kLongestApdu bytes, or text without room.
platform::Result<std::size_t> build_apdu_request(std::span<const std::uint8_t> apdu, std::span<char> text);

// The length of the reply frame whose first kReplyHeadLength characters are given; nullopt
// when they are no reply head: a wrong start, LEN 00, a length status without LEN FF, or a
// pair that is not two hexadecimal digits.
std::optional<std::size_t> reply_length_from_head(std::span<const char> head);

struct ParsedReply {
    std::size_t length = 0;  // characters of the frame
    ReaderStatus status = ReaderStatus::StatusOk;
    std::size_t data_length = 0;  // data bytes in data[0..data_length-1]
};
// Decodes a reply frame at the start of text (characters after it are left alone): nullopt
// while it is incomplete. A failure for a bad frame: a bad head, a character that is not a
// hex digit, a wrong check byte or ETX, or data that does not fit into data.
platform::Result<std::optional<ParsedReply>> parse_reply(std::span<const char> text, std::span<std::uint8_t> data);

}  // namespace readerproto
