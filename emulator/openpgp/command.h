#pragma once
// One command APDU taken apart: header, data and how many reply bytes the client takes,
// in the short and the extended form.

#include "emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace emulator::openpgp {

inline constexpr std::uint8_t kChainingBit = 0x10;
inline constexpr std::size_t kShortReplyMaximum = 256;
inline constexpr std::size_t kExtendedReplyMaximum = 65536;

struct Command {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    // The most reply data the client takes: Le (00 meaning 256, or 65536 in the extended
    // form); without an Le, as much as the command's form could have asked for.
    std::size_t reply_limit = kShortReplyMaximum;
    bool has_le = false;
    bool extended = false;

    [[nodiscard]] bool chained() const { return (cla & kChainingBit) != 0; }
    [[nodiscard]] std::uint16_t p1p2() const { return static_cast<std::uint16_t>(p1 << 8 | p2); }
};

// The command, or nullopt when the bytes are no well-formed APDU of any case (the card
// then answers 67 00).
std::optional<Command> parse_command(std::span<const std::uint8_t> apdu);

}  // namespace emulator::openpgp
