#pragma once
// Hexadecimal text for the emulator's options and log.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardemu {

using Bytes = std::vector<std::uint8_t>;

// "3B 00", "3b00" or "3B:00" -> bytes. Spaces and colons may separate the digits; any other
// character, or an odd number of digits, makes the text unreadable (nullopt).
std::optional<Bytes> parse_hex(std::string_view text);

// Bytes -> "3B 00" (upper case, one space between bytes, none at the end).
std::string format_hex(std::span<const std::uint8_t> bytes);

}  // namespace cardemu
