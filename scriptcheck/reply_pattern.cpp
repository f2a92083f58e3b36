#include "scriptcheck/reply_pattern.h"

#include "hex/digits.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <charconv>

namespace scriptcheck {
namespace {

using Kind = PatternItem::Kind;

constexpr char kAnyBytes = '*';
constexpr char kAlternative = '|';
constexpr char kCaptureStart = '{';
constexpr char kCaptureEnd = '}';
constexpr char kCaptureCount = ':';
constexpr std::uint8_t kHighNibble = 0xF0;
constexpr std::uint8_t kLowNibble = 0x0F;
// A capture takes no more bytes than the longest reply a link carries.
constexpr std::size_t kLongestCapture = 65538;

// Plain: the replay files' patterns. CheckLine adds captures; StatusWord adds nibbles too.
enum class Syntax { Plain, CheckLine, StatusWord };

bool is_wildcard(char c) { return c == 'X' || c == 'x'; }

// One nibble of a check line's pair: its digit, as the high or low half.
std::optional<PatternItem> nibble_item(char digit, bool high) {
    const std::optional<std::uint8_t> value = hex::digit_value(digit);
    if (!value) return std::nullopt;
    if (high) return PatternItem{Kind::Byte, static_cast<std::uint8_t>(*value << 4), kHighNibble};
    return PatternItem{Kind::Byte, *value, kLowNibble};
}

// A pair of pattern characters: two wildcards, a wildcard and a digit (check lines only),
// or a byte read by the pairing's own rule.
std::optional<PatternItem> pair_item(std::string_view pair, HexPairing pairing, Syntax syntax) {
    const bool first_wild = is_wildcard(pair.front());
    const bool second_wild = is_wildcard(pair.back());
    if (first_wild && second_wild) return PatternItem{Kind::AnyByte, 0};
    if (first_wild || second_wild) {
        if (syntax != Syntax::StatusWord) return std::nullopt;
        return second_wild ? nibble_item(pair.front(), true) : nibble_item(pair.back(), false);
    }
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

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_part(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// "name" or "name:N" (what stands between the braces).
std::optional<PatternItem> capture_item(std::string_view inside) {
    const std::size_t colon = inside.find(kCaptureCount);
    const std::string_view name = inside.substr(0, colon);
    if (name.empty() || !is_name_start(name.front())) return std::nullopt;
    for (char c : name)
        if (!is_name_part(c)) return std::nullopt;
    std::size_t count = 1;
    if (colon != std::string_view::npos) {
        const std::string_view digits = inside.substr(colon + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (error != std::errc() || end != digits.data() + digits.size() || count == 0 || count > kLongestCapture)
            return std::nullopt;
    }
    PatternItem item{Kind::Capture};
    item.name = std::string(name);
    item.count = count;
    return item;
}

std::optional<ReplyPattern> parse_pattern(std::string_view text, HexPairing pairing, Syntax syntax) {
    text = text.substr(0, text.find('\0'));
    ReplyPattern pattern;
    std::size_t pair_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kAnyBytes || (syntax != Syntax::Plain && c == kCaptureStart)) {
            if (pair_start != std::string_view::npos) return std::nullopt;
            if (c == kAnyBytes) {
                pattern.push_back(PatternItem{Kind::AnyBytes});
                continue;
            }
            const std::size_t end = text.find(kCaptureEnd, i);
            if (end == std::string_view::npos) return std::nullopt;
            std::optional<PatternItem> capture = capture_item(text.substr(i + 1, end - i - 1));
            if (!capture) return std::nullopt;
            pattern.push_back(std::move(*capture));
            i = end;
            continue;
        }
        if (!pairs(c, pairing)) continue;
        if (pair_start == std::string_view::npos) {
            pair_start = i;
            continue;
        }
        std::optional<PatternItem> item = pair_item(text.substr(pair_start, i + 1 - pair_start), pairing, syntax);
        if (!item) return std::nullopt;
        pattern.push_back(*item);
        pair_start = std::string_view::npos;
    }
    if (pair_start != std::string_view::npos || pattern.empty()) return std::nullopt;
    return pattern;
}

// Each capture stands for `count` single bytes; the rest of the pattern as it is.
struct Step {
    const PatternItem* item;
    std::size_t capture = 0;  // which capture of the pattern, for Capture steps
};

bool takes(const PatternItem& item, std::uint8_t byte) {
    switch (item.kind) {
    case Kind::AnyByte:
    case Kind::Capture: return true;
    case Kind::Byte: return (byte & item.mask) == item.byte;
    case Kind::AnyBytes: return false;
    }
    return false;
}

}  // namespace

std::optional<ReplyPattern> parse_reply_pattern(std::string_view text, HexPairing pairing) {
    return parse_pattern(text, pairing, Syntax::Plain);
}

std::optional<std::vector<ReplyPattern>> parse_alternatives(std::string_view text, HexPairing pairing,
                                                            Nibbles nibbles) {
    text = text.substr(0, text.find('\0'));
    std::vector<ReplyPattern> alternatives;
    for (;;) {
        const std::size_t bar = text.find(kAlternative);
        std::optional<ReplyPattern> pattern = parse_pattern(
            text.substr(0, bar), pairing, nibbles == Nibbles::Allowed ? Syntax::StatusWord : Syntax::CheckLine);
        if (!pattern) return std::nullopt;
        alternatives.push_back(std::move(*pattern));
        if (bar == std::string_view::npos) return alternatives;
        text = text.substr(bar + 1);
    }
}

std::optional<Captures> match(const ReplyPattern& pattern, std::span<const std::uint8_t> reply) {
    std::vector<Step> steps;
    std::size_t captures = 0;
    for (const PatternItem& item : pattern) {
        if (item.kind != Kind::Capture) {
            steps.push_back({&item});
            continue;
        }
        for (std::size_t i = 0; i < item.count; ++i) steps.push_back({&item, captures});
        ++captures;
    }
    // Wildcard matching with backtracking to the last "*": linear in practice, and
    // never worse than pattern size times reply size. Each step remembers the reply byte it
    // took last; once the match is whole those are the bytes it took, since a step before
    // the last "*" is never matched again.
    std::vector<std::size_t> taken(steps.size());
    std::size_t p = 0;
    std::size_t r = 0;
    std::size_t star = steps.size();
    std::size_t star_reply = 0;
    while (r < reply.size()) {
        if (p < steps.size() && steps[p].item->kind == Kind::AnyBytes) {
            star = p++;
            star_reply = r;
        } else if (p < steps.size() && takes(*steps[p].item, reply[r])) {
            taken[p++] = r++;
        } else if (star != steps.size()) {
            p = star + 1;
            r = ++star_reply;
        } else {
            return std::nullopt;
        }
    }
    while (p < steps.size() && steps[p].item->kind == Kind::AnyBytes) ++p;
    if (p != steps.size()) return std::nullopt;
    Captures result(captures);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (steps[s].item->kind != Kind::Capture) continue;
        auto& [name, bytes] = result[steps[s].capture];
        name = steps[s].item->name;
        bytes.push_back(reply[taken[s]]);
    }
    return result;
}

std::string pattern_text(const ReplyPattern& pattern) {
    std::string text;
    for (const PatternItem& item : pattern) {
        if (!text.empty()) text += ' ';
        switch (item.kind) {
        case Kind::AnyBytes: text += kAnyBytes; break;
        case Kind::AnyByte: text += "XX"; break;
        case Kind::Capture:
            text += kCaptureStart + item.name;
            if (item.count != 1) text += kCaptureCount + std::to_string(item.count);
            text += kCaptureEnd;
            break;
        case Kind::Byte: {
            const std::string whole = hex::joined(std::span(&item.byte, 1));
            if (item.mask == kHighNibble) text += whole.substr(0, 1) + "X";
            else if (item.mask == kLowNibble) text += "X" + whole.substr(1, 1);
            else text += whole;
            break;
        }
        }
    }
    return text;
}

std::string pattern_text(const std::vector<ReplyPattern>& alternatives) {
    std::string text;
    for (const ReplyPattern& pattern : alternatives) {
        if (!text.empty()) text += " | ";
        text += pattern_text(pattern);
    }
    return text;
}

}  // namespace scriptcheck
