#include "hex/pairs.h"

#include "hex/digits.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace hex {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::size_t parse_hex_pairs(const char* text, std::uint8_t* out) {
    std::size_t count = 0;
    bool have_high = false;
    std::uint8_t high = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const std::optional<std::uint8_t> value = digit_value(*p);
        if (!value) continue;
        if (!have_high) {
            high = *value;
            have_high = true;
        } else {
            // Both digits of pair k lie at or after position 2k, so writing byte k in
            // place never overwrites a digit still to be read.
            out[count++] = static_cast<std::uint8_t>(high << 4 | *value);
            have_high = false;
        }
    }
    return count;
}

ScanResult scan_hex_bytes(std::string_view text, std::span<std::uint8_t> bytes) {
    ScanResult result;
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (start == std::string_view::npos) {
            start = i;
            continue;
        }
        const std::optional<std::uint8_t> byte = read_scanf_pair(text.substr(start, i + 1 - start));
        if (byte && static_cast<std::size_t>(result.count) < bytes.size()) {
            bytes[static_cast<std::size_t>(result.count)] = *byte;
            ++result.count;
        } else {
            result.bad = true;
        }
        start = std::string_view::npos;
    }
    return result;
}

std::optional<std::uint8_t> read_scanf_pair(std::string_view text) {
    // sscanf itself, so that every corner of "%x" (signs, 0x, overflow) stays as it was.
    const std::string terminated(text);
    unsigned value = 0;
    if (std::sscanf(terminated.c_str(), "%x", &value) != 1) return std::nullopt;
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::optional<int> read_loose_field(const char* field) {
    constexpr std::size_t kWidth = 2;
    std::size_t i = 0;
    while (i < kWidth && is_blank(field[i])) ++i;
    bool negative = false;
    if (i < kWidth && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int value = 0;
    bool any_digit = false;
    for (; i < kWidth; ++i) {
        const std::optional<std::uint8_t> digit = digit_value(field[i]);
        if (!digit) break;
        value = value * 16 + *digit;
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::vector<std::uint8_t>> parse_separated_pairs(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bool have_high = false;
    std::uint8_t high = 0;
    for (char c : text) {
        if (c == ' ' || c == ':') continue;
        const std::optional<std::uint8_t> value = digit_value(c);
        if (!value) return std::nullopt;
        if (!have_high) {
            high = *value;
            have_high = true;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | *value));
            have_high = false;
        }
    }
    if (have_high) return std::nullopt;
    return bytes;
}

}  // namespace hex
