#pragma once
// Showing bytes as hexadecimal text, upper case. The programs show bytes in three
// layouts, each fixed by what their users see:
//
//   joined        "3B 00": one space between pairs (cardemu's log, the "/=" check texts).
//   spaced        "3B 00 ": each pair followed by a space (oskaro's Tx/Rx and NET lines,
//                 quorvik's Sending/Received reports, script reports, memory dumps); the
//                 _lines form breaks the line after every per_line pairs.
//   hex_dump      oskaro's script lines: spaced, with "\r\n  " before every sixteenth pair
//                 after the first, into a fixed buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hex {

// "3B 00" (one space between bytes, none at the end).
std::string joined(std::span<const std::uint8_t> bytes);

// Appends "%02X " per byte.
void append_spaced(std::string& text, std::span<const std::uint8_t> bytes);
// Appends "%02X " per byte and "\r\n" after every per_line-th (per_line > 0).
void append_spaced_lines(std::string& text, std::span<const std::uint8_t> bytes, std::size_t per_line);
// Writes "%02X " per byte into text, as many whole groups as fit; returns the characters
// written. No NUL: for text built in a fixed buffer.
std::size_t write_spaced(std::span<const std::uint8_t> bytes, std::span<char> text);

// Pairs a dump line holds before it breaks.
inline constexpr std::size_t kDumpLinePairs = 16;

// Writes "%02X " per byte, "\r\n  " before every sixteenth after the first, and a NUL.
// Never writes past text: a dump too long for it ends after the last whole byte group
// that fits (hex_dump_capacity gives the room for all). Returns the number of characters
// written (without the NUL); nothing at all when text is empty.
std::size_t hex_dump(std::span<const std::uint8_t> bytes, std::span<char> text);
// The capacity hex_dump needs for count bytes, terminator included: three characters
// a byte, four for each line break, one for the NUL.
constexpr std::size_t hex_dump_capacity(std::size_t count) {
    return count * 3 + (count > 0 ? (count - 1) / kDumpLinePairs * 4 : 0) + 1;
}

}  // namespace hex
