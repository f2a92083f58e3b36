#pragma once
// Reading bytes from hexadecimal text. The programs read hex in different ways that their
// users and files have come to rely on, so each way has its own function:
//
//   parse_hex_pairs        oskaro's prompt and script lines: successive hex digits pair up,
//                          every other character is ignored, so "00a4 0400" and "00:A4-04"
//                          both work and a stray word costs nothing.
//   scan_hex_bytes         quorvik's Command dialog, PDU files and scripts: two non-space
//                          characters make a pair, read as "%x" reads it, and a pair that
//                          is no number makes the whole line bad (the dialog then sends
//                          nothing).
//   read_scanf_pair        one such pair; also the "/=" checks of quorvik's scripts.
//   read_loose_field       oskaro's reader protocol requests: a two-character field read the
//                          way clients have always been read (blanks, a sign, digits).
//   parse_separated_pairs  cardemu's options: digits with optional spaces or colons between
//                          them; anything else, or an odd digit, refuses the option.
//
// The strict two-digit byte of the reply frames is hex::read_byte (digits.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hex {

// Reads successive hex digits of a NUL-terminated text as pairs into out, ignoring every
// other character; a last digit without a partner is dropped. out may be text itself.
// Returns the number of bytes stored; out needs room for half the text's length.
std::size_t parse_hex_pairs(const char* text, std::uint8_t* out);

struct ScanResult {
    int count = 0;     // bytes written to the buffer
    bool bad = false;  // a pair that is not a number, or more bytes than the buffer holds
};

// Takes the text (up to a NUL) two non-space characters at a time (only ' ' separates)
// and reads each pair, with whatever spaces lie between its two characters, with
// read_scanf_pair. A pair without a number sets `bad`; a last lone character is dropped;
// bytes that would not fit the buffer are not written and set `bad`.
// "00A404" and "00 A4 04" give 00 A4 04, "5 A4" gives 05, "123 45" gives 12 03.
ScanResult scan_hex_bytes(std::string_view text, std::span<std::uint8_t> bytes);

// Reads text as sscanf's "%x" does (leading white space, a sign, a 0x prefix, digits up to
// the first other character) and keeps the low 8 bits; nullopt when no number starts it.
std::optional<std::uint8_t> read_scanf_pair(std::string_view text);

// Reads the two characters at field: leading blanks skipped, one sign accepted, reading
// stops at the first character that is not a hex digit. nullopt for a field without any
// digit. "1F" is 31, " F" 15, "-1" -1, "3z" 3.
std::optional<int> read_loose_field(const char* field);

// "3B 00", "3b00" or "3B:00" -> bytes. Spaces and colons may separate the digits; any other
// character, or an odd number of digits, makes the text unreadable (nullopt).
std::optional<std::vector<std::uint8_t>> parse_separated_pairs(std::string_view text);

}  // namespace hex
