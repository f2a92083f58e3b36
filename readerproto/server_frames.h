#pragma once
// The server's side of the reader protocol: a request frame in ASCII hexadecimal is decoded
// into its body bytes, and a reply is encoded as a frame. Pure text in, bytes out; the server
// owns the connection and the buffers.

#include "readerproto/protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace readerproto {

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

}  // namespace readerproto
