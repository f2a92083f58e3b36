#pragma once
// Single hexadecimal digits and strict two-digit bytes: the pieces every reader and writer
// of hexadecimal text is made of.

#include <cstdint>
#include <optional>

namespace hex {

// True for 0-9, A-F and a-f; false for everything else, characters above 127 included.
constexpr bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value of a digit, or nullopt for a character that is none.
constexpr std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// The upper-case digit of the low four bits of value.
constexpr char upper_digit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Writes byte as two upper-case digits at out (room for two) and returns the position after them.
constexpr char* put_byte(char* out, std::uint8_t byte) {
    *out++ = upper_digit(byte >> 4);
    *out++ = upper_digit(byte);
    return out;
}

// Exactly two digits, either case; nullopt when either character is no digit.
constexpr std::optional<std::uint8_t> read_byte(char high, char low) {
    const std::optional<std::uint8_t> high_value = digit_value(high);
    const std::optional<std::uint8_t> low_value = digit_value(low);
    if (!high_value || !low_value) return std::nullopt;
    return static_cast<std::uint8_t>(*high_value << 4 | *low_value);
}

}  // namespace hex
