#pragma once
// The client's side of oskaro's reader protocol: a request carrying a command APDU is
// encoded, a reply frame is measured and decoded. Pure text in, bytes out.
//
// A frame is 0x60, LEN, the body, a check byte (XOR of every byte before it), each as
// two hexadecimal digits, then the character ETX (0x03). A reply's body is a status
// byte and the card's bytes; LEN stops at FF, so 255 to 258 data bytes are told by the
// statuses E1 to E4 instead.

#include "netreader/reader_protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kitifd {

// The longest APDU a request carries: LEN is one byte and the body starts with the command.
inline constexpr std::size_t kLongestFramedApdu = netreader::kLongestBody - 1;
// The longest reply frame: 258 data bytes.
inline constexpr std::size_t kLongestReplyFrame = 2 * netreader::kLongestReplyData + 9;
// Characters that tell a reply frame's length: 60, LEN and the status.
inline constexpr std::size_t kReplyHeadLength = 6;

// Writes the request 60 LEN DA apdu check ETX into text. Result: its length, or 0 when
// the APDU is empty or longer than kLongestFramedApdu, or text has no room for it.
std::size_t encode_apdu_request(std::span<const std::uint8_t> apdu, std::span<char> text);

// The length of the reply frame whose first kReplyHeadLength characters are given;
// nullopt when they are not a reply head.
std::optional<std::size_t> reply_frame_length(std::span<const char> head);

enum class ReplyStatus { Done, Failed, Malformed };

struct DecodedReply {
    ReplyStatus status = ReplyStatus::Malformed;
    std::size_t length = 0;  // data bytes written, for Done
};

// Decodes a whole reply frame into data (room for 258 bytes). Every digit, the check
// byte and the ETX are verified; a frame that fails any of them is Malformed.
DecodedReply decode_reply(std::span<const char> frame, std::span<std::uint8_t> data);

}  // namespace kitifd
