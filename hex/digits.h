#pragma once
// Single hexadecimal digits and strict two-digit bytes: the pieces every reader and writer
// of hexadecimal text is made of.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace hex {

// Every character's digit value, -1 for a character that is none: one look-up per character
// for the readers that go through whole script lines.
inline constexpr std::array<std::int8_t, 256> kDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values[static_cast<std::size_t>('0' + digit)] = static_cast<std::int8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values[static_cast<std::size_t>('A' + digit)] = static_cast<std::int8_t>(10 + digit);
        values[static_cast<std::size_t>('a' + digit)] = static_cast<std::int8_t>(10 + digit);
    }
    return values;
}();

// True for 0-9, A-F and a-f; false for everything else, characters above 127 included.
constexpr bool is_hex_digit(char c) { return kDigitValues[static_cast<unsigned char>(c)] >= 0; }

// The value of a digit, or nullopt for a character that is none.
constexpr std::optional<std::uint8_t> digit_value(char c) {
    const std::int8_t value = kDigitValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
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
