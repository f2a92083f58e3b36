#pragma once
// The pattern of a "/=" check line: the reply a command must get, as hexadecimal pairs,
// "XX" for any one byte and "*" for any number of bytes ("/= 6F XX XX 90 00",
// "/= * 90 00"). Check lines also take alternatives ("/= 90 00 | 62 82") and captures
// ("/= 61 {len}", "/= * {data:4} 90 00"); status-word checks nibble wildcards ("/sw 63 CX").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scriptcheck {

// How a program pairs the characters of its command lines, so that its checks read the
// same way: the network reader pairs successive hex digits and ignores everything else
// (as hex::parse_hex_pairs); the workbench takes two non-space characters at a time and
// reads each pair as "%x" (as hex::scan_hex_bytes).
enum class HexPairing { DigitPairs, NonSpacePairs };

struct PatternItem {
    enum class Kind { Byte, AnyByte, AnyBytes, Capture };
    explicit PatternItem(Kind item_kind = Kind::Byte, std::uint8_t item_byte = 0, std::uint8_t item_mask = 0xFF)
        : kind(item_kind), byte(item_byte), mask(item_mask) {}

    Kind kind = Kind::Byte;
    std::uint8_t byte = 0;     // for Byte: the bits the reply's byte has where mask is set
    std::uint8_t mask = 0xFF;  // for Byte: F0 for "6X", 0F for "X3", FF for a whole byte
    std::string name;          // for Capture: the variable the bytes go to
    std::size_t count = 0;     // for Capture: how many bytes it takes

    friend bool operator==(const PatternItem&, const PatternItem&) = default;
};
using ReplyPattern = std::vector<PatternItem>;

// Reads the text after "/=". X or x pairs with X or x as a wildcard; "*" stands alone
// between pairs. nullopt for an unreadable pattern: nothing in it, a pair that mixes X
// with a digit or is no number, a "*" inside a pair, or a last character left without a
// partner (a check never drops part of itself, as a command line would). This is the
// plain syntax the replay files use.
std::optional<ReplyPattern> parse_reply_pattern(std::string_view text, HexPairing pairing);

// The check lines' syntax: the plain one, and also "{name}" (one byte) or "{name:N}" (N
// bytes) to capture what stands there, "|" between alternatives and, for status words
// ("/sw"), X beside a digit for one nibble ("6X", "CX"). nullopt when an alternative is
// unreadable or empty.
enum class Nibbles { Refused, Allowed };
std::optional<std::vector<ReplyPattern>> parse_alternatives(std::string_view text, HexPairing pairing,
                                                            Nibbles nibbles = Nibbles::Refused);

// The bytes each capture of a matched pattern took, in the pattern's order.
using Captures = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// The captures when the reply, byte for byte, is what the pattern describes; nullopt when
// it is not.
std::optional<Captures> match(const ReplyPattern& pattern, std::span<const std::uint8_t> reply);
inline bool matches(const ReplyPattern& pattern, std::span<const std::uint8_t> reply) {
    return match(pattern, reply).has_value();
}

// "6F XX XX 90 00", "* 90 00", "63 CX", "{data:4}": the pattern in the programs' byte notation.
std::string pattern_text(const ReplyPattern& pattern);
// The alternatives joined by " | ".
std::string pattern_text(const std::vector<ReplyPattern>& alternatives);

}  // namespace scriptcheck
