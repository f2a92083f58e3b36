#include "framedlink/frame_codec.h"

#include <algorithm>

namespace framedlink {

std::optional<Control> control_in(std::span<const std::uint8_t> message) {
    if (message.size() != 1) return std::nullopt;
    switch (static_cast<Control>(message[0])) {
    case Control::PowerOff:
    case Control::PowerOn:
    case Control::Reset:
    case Control::GetAtr: return static_cast<Control>(message[0]);
    }
    return std::nullopt;
}

std::optional<Bytes> encode_frame(std::span<const std::uint8_t> message) {
    if (message.size() > kLongestMessage) return std::nullopt;
    Bytes frame;
    frame.reserve(kLengthBytes + message.size());
    frame.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

Bytes encode_control(Control control) {
    const std::uint8_t code = static_cast<std::uint8_t>(control);
    return *encode_frame(std::span(&code, 1));
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
    // What earlier messages used is dropped only now, so a burst of small messages costs
    // one move, not one per message.
    if (consumed_ > 0) {
        buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffered_.insert(buffered_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> FrameDecoder::next() {
    const std::size_t waiting = buffered_.size() - consumed_;
    if (waiting < kLengthBytes) return std::nullopt;
    const auto start = buffered_.begin() + static_cast<std::ptrdiff_t>(consumed_);
    const std::size_t length = static_cast<std::size_t>(start[0]) << 8 | start[1];
    if (waiting < kLengthBytes + length) return std::nullopt;
    Bytes message(start + kLengthBytes, start + static_cast<std::ptrdiff_t>(kLengthBytes + length));
    consumed_ += kLengthBytes + length;
    return message;
}

}  // namespace framedlink
