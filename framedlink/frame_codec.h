#pragma once
// The framed link's messages: each one a 2-byte big-endian length, then that many bytes.
// A message of one byte is a control from the reader's side (the card's side answers only
// GetAtr, with the ATR as a message of its own); a longer one is a command APDU, or from
// the card's side a response APDU. This is the framing vsmartcard's vpcd speaks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace framedlink {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kLengthBytes = 2;
// The longest message the 2-byte length can announce.
inline constexpr std::size_t kLongestMessage = 0xFFFF;

enum class Control : std::uint8_t {
    PowerOff = 0x00,
    PowerOn = 0x01,
    Reset = 0x02,
    GetAtr = 0x04,
};

// The control a one-byte message carries; nullopt for any other message or an unknown code.
std::optional<Control> control_in(std::span<const std::uint8_t> message);

// The length bytes and the message, ready for one send; nullopt when the message is longer
// than kLongestMessage.
std::optional<Bytes> encode_frame(std::span<const std::uint8_t> message);
Bytes encode_control(Control control);

// Splits a byte stream into messages, however the stream was cut into pieces.
class FrameDecoder {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole message, if the bytes fed so far complete one (an empty message is
    // a message too: the caller decides what it means).
    std::optional<Bytes> next();
    // True when no part of a message is waiting.
    bool empty() const { return buffered_.size() == consumed_; }

private:
    Bytes buffered_;
    std::size_t consumed_ = 0;
};

}  // namespace framedlink
