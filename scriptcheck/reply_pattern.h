#pragma once
// The pattern of a "/=" check line: the reply a command must get, as hexadecimal pairs,
// "XX" for any one byte and "*" for any number of bytes ("/= 6F XX XX 90 00",
// "/= * 90 00").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scriptcheck {

// How a program pairs the characters of its command lines, so that its checks read the
// same way: the network reader pairs successive hex digits and ignores everything else
// (as hex::parse_hex_pairs); the workbench takes two non-space characters at a time and
// reads each pair as "%x" (as hex::scan_hex_bytes).
enum class HexPairing { DigitPairs, NonSpacePairs };

struct PatternItem {
    enum class Kind { Byte, AnyByte, AnyBytes };
    Kind kind = Kind::Byte;
    std::uint8_t byte = 0;  // for Byte only

    friend bool operator==(const PatternItem&, const PatternItem&) = default;
};
using ReplyPattern = std::vector<PatternItem>;

// Reads the text after "/=". X or x pairs with X or x as a wildcard; "*" stands alone
// between pairs. nullopt for an unreadable pattern: nothing in it, a pair that mixes X
// with a digit or is no number, a "*" inside a pair, or a last character left without a
// partner (a check never drops part of itself, as a command line would).
std::optional<ReplyPattern> parse_reply_pattern(std::string_view text, HexPairing pairing);

// True when the reply, byte for byte, is what the pattern describes.
bool matches(const ReplyPattern& pattern, std::span<const std::uint8_t> reply);

// "6F XX XX 90 00", "* 90 00": the pattern in the programs' byte notation.
std::string pattern_text(const ReplyPattern& pattern);

}  // namespace scriptcheck
