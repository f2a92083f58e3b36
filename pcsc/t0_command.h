#pragma once
// From the APDU an application hands to PC/SC to the command as it travels on a T=0 link:
// a case 1 command gets P3 = 00, a case 4 command loses its Le (the card answers 61 XX and
// the application fetches the data with GET RESPONSE), cases 2 and 3 go unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pcsc {

// CLA INS P1 P2 P3, 255 data bytes.
inline constexpr std::size_t kLongestT0Command = 5 + 255;

enum class CommandShape {
    Short,     // a short APDU, converted
    Extended,  // extended length (a 00 byte where Lc or Le belongs, then two length bytes)
    Invalid,   // fewer than 4 bytes, or a length that does not match Lc
};

struct T0Command {
    CommandShape shape = CommandShape::Invalid;
    std::array<std::uint8_t, kLongestT0Command> bytes{};
    std::size_t length = 0;

    std::span<const std::uint8_t> view() const { return std::span(bytes).first(length); }
};

T0Command to_t0_command(std::span<const std::uint8_t> apdu);

}  // namespace pcsc
