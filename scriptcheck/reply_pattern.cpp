#include "scriptcheck/reply_pattern.h"

#include "hex/digits.h"
#include "hex/dump.h"
#include "hex/pairs.h"

namespace scriptcheck {
namespace {

using Kind = PatternItem::Kind;

constexpr char kAnyBytes = '*';

bool is_wildcard(char c) { return c == 'X' || c == 'x'; }

// A pair of pattern characters: two wildcards, or a byte read by the pairing's own rule.
std::optional<PatternItem> pair_item(std::string_view pair, HexPairing pairing) {
    const bool first_wild = is_wildcard(pair.front());
    const bool second_wild = is_wildcard(pair.back());
    if (first_wild && second_wild) return PatternItem{Kind::AnyByte, 0};
    if (first_wild || second_wild) return std::nullopt;
    // Digit pairs hold two digits by construction; a workbench pair is read as its
    // command pairs are.
    const std::optional<std::uint8_t> byte =
        pairing == HexPairing::DigitPairs ? hex::read_byte(pair.front(), pair.back()) : hex::read_scanf_pair(pair);
    if (!byte) return std::nullopt;
    return PatternItem{Kind::Byte, *byte};
}

// Does the character take part in a pair under this pairing? (Others are skipped.)
bool pairs(char c, HexPairing pairing) {
    if (pairing == HexPairing::DigitPairs) return hex::is_hex_digit(c) || is_wildcard(c);
    return c != ' ';
}

}  // namespace

std::optional<ReplyPattern> parse_reply_pattern(std::string_view text, HexPairing pairing) {
    text = text.substr(0, text.find('\0'));
    ReplyPattern pattern;
    std::size_t pair_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kAnyBytes) {
            if (pair_start != std::string_view::npos) return std::nullopt;
            pattern.push_back({Kind::AnyBytes, 0});
            continue;
        }
        if (!pairs(c, pairing)) continue;
        if (pair_start == std::string_view::npos) {
            pair_start = i;
            continue;
        }
        std::optional<PatternItem> item = pair_item(text.substr(pair_start, i + 1 - pair_start), pairing);
        if (!item) return std::nullopt;
        pattern.push_back(*item);
        pair_start = std::string_view::npos;
    }
    if (pair_start != std::string_view::npos || pattern.empty()) return std::nullopt;
    return pattern;
}

bool matches(const ReplyPattern& pattern, std::span<const std::uint8_t> reply) {
    // Wildcard matching with backtracking to the last "*": linear in practice, and
    // never worse than pattern size times reply size.
    std::size_t p = 0;
    std::size_t r = 0;
    std::size_t star = pattern.size();
    std::size_t star_reply = 0;
    while (r < reply.size()) {
        if (p < pattern.size() && pattern[p].kind == Kind::AnyBytes) {
            star = p++;
            star_reply = r;
        } else if (p < pattern.size() && (pattern[p].kind == Kind::AnyByte || pattern[p].byte == reply[r])) {
            ++p;
            ++r;
        } else if (star != pattern.size()) {
            p = star + 1;
            r = ++star_reply;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p].kind == Kind::AnyBytes) ++p;
    return p == pattern.size();
}

std::string pattern_text(const ReplyPattern& pattern) {
    std::string text;
    for (const PatternItem& item : pattern) {
        if (!text.empty()) text += ' ';
        switch (item.kind) {
        case Kind::AnyBytes: text += kAnyBytes; break;
        case Kind::AnyByte: text += "XX"; break;
        case Kind::Byte: text += hex::joined(std::span(&item.byte, 1)); break;
        }
    }
    return text;
}

}  // namespace scriptcheck
