#pragma once
// The reader protocol's vocabulary, shared by oskaro's server and the one client link
// (cardscript and the pcscd driver): the frame's fixed characters, the request commands
// and reply statuses.
//
// A frame is 0x60, LEN, LEN body bytes, a check byte (XOR of 0x60, LEN and the body), each
// written as two hexadecimal digits, then the single character ETX (0x03). A request's body
// starts with a command, a reply's with a status.

#include <cstddef>
#include <cstdint>

namespace readerproto {

// The first body byte of a request. Any other value is acknowledged with an empty reply.
enum class ReaderCommand : std::uint8_t {
    CommandApdu = 0xDA,     // the rest of the body is a command APDU for the card
    CommandApduAlt = 0xDB,  // handled exactly like CommandApdu
    CommandReset = 0x6E,    // the reply carries the answer to reset
};

// The first body byte of a reply.
enum class ReaderStatus : std::uint8_t {
    StatusOk = 0x00,      // done; the data follow
    StatusFailed = 0xFB,  // the card exchange failed or was refused; no data
    // Done with 255 to 258 data bytes, which LEN (one byte, counting the status) cannot say.
    StatusLength255 = 0xE1,
    StatusLength256 = 0xE2,
    StatusLength257 = 0xE3,
    StatusLength258 = 0xE4,
};

constexpr std::uint8_t to_byte(ReaderCommand command) { return static_cast<std::uint8_t>(command); }
constexpr std::uint8_t to_byte(ReaderStatus status) { return static_cast<std::uint8_t>(status); }

inline constexpr std::uint8_t kFrameStart = 0x60;
inline constexpr char kFrameEnd = 0x03;

// LEN is one byte: a request body holds at most 255 bytes, and a reply's LEN (status and
// data) stops at 255 too.
inline constexpr std::size_t kLongestBody = 255;

// The most data bytes a reply carries: 256 data bytes of the card and SW1 SW2.
inline constexpr std::size_t kLongestReplyData = 258;

// Replies of 255 to 258 data bytes, too long for LEN, say their length by their status.
inline constexpr std::size_t kShortestLengthStatusData = 255;

// Characters of a request frame whose body holds n bytes, and of a reply frame with n data
// bytes (status and data, for n up to 254), without the NUL the encoders write after them.
constexpr std::size_t request_frame_length(std::size_t n) { return 2 * n + 7; }
constexpr std::size_t reply_frame_length(std::size_t n) { return 2 * n + 9; }

constexpr bool is_length_status(ReaderStatus status) {
    return status >= ReaderStatus::StatusLength255 && status <= ReaderStatus::StatusLength258;
}
// The data length a length status stands for.
constexpr std::size_t length_status_data(ReaderStatus status) {
    return kShortestLengthStatusData + (to_byte(status) - to_byte(ReaderStatus::StatusLength255));
}
// The status that stands for n data bytes (255 to 258).
constexpr ReaderStatus length_status(std::size_t n) {
    return static_cast<ReaderStatus>(to_byte(ReaderStatus::StatusLength255) + (n - kShortestLengthStatusData));
}

}  // namespace readerproto
