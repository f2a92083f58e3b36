#pragma once
// The reader protocol's frame codec: a request frame in ASCII hexadecimal is decoded into
// its body bytes, and a reply is encoded as a frame. Pure text in, bytes out; the server
// owns the connection and the buffers.

#include "netreader/reader_protocol.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace netreader {

// Characters of a reply frame with n data bytes (without the terminating NUL).
constexpr std::size_t reply_frame_length(std::size_t n) { return 2 * n + 9; }

// Looks for a complete request at the start of text (every character received since the
// last frame) and decodes its body into body.
// Result: 0 while the frame is incomplete; -1 for a bad frame (a length field that is
// negative, 00 or holds no hexadecimal digit, a body pair that holds no hexadecimal digit,
// or a body that does not fit into body); otherwise L, the body length, with the body in
// body[0..L-1]. The start characters, the check byte and the ETX are not examined, and
// characters after the frame are ignored.
int parse_frame(std::span<const char> text, std::span<std::uint8_t> body);

// Encodes the reply frame for status and data into text, followed by a NUL that is not
// part of the frame. A data length of 255 to 258 replaces the status with E1 to E4.
// Result: the frame's length, 2*n+9; 0 (nothing written) when data holds more than 258
// bytes or text has no room for 2*n+10 characters.
int build_reply(ReaderStatus status, std::span<const std::uint8_t> data, std::span<char> text);

// The client's side of the same protocol (cardscript --reader).

// Encodes a request frame for body into text, followed by a NUL that is not part of the
// frame. Result: the frame's length, 2*L+7; a failure (nothing written) for an empty body,
// one of more than 255 bytes, or text without room.
platform::Result<std::size_t> build_request(std::span<const std::uint8_t> body, std::span<char> text);

struct ParsedReply {
    std::size_t length = 0;  // characters of the frame
    ReaderStatus status = ReaderStatus::StatusOk;
    std::size_t data_length = 0;  // data bytes in data[0..data_length-1]
};
// Decodes a reply frame at the start of text: nullopt while it is incomplete. A failure
// for a bad frame: a character that is not a hex digit, a wrong start, check byte or ETX,
// or data that does not fit into data.
platform::Result<std::optional<ParsedReply>> parse_reply(std::span<const char> text, std::span<std::uint8_t> data);

}  // namespace netreader
