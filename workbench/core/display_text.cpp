#include "workbench/core/display_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace workbench {
namespace {

// Windows-1252's characters for the bytes 0x80..0x9F; 0xA0..0xFF are Latin-1's.
constexpr std::array<char32_t, 32> kWindows1252High = {
    U'\u20AC', kUndefinedByteGlyph, U'\u201A',           U'\u0192', U'\u201E', U'\u2026', U'\u2020',
    U'\u2021', U'\u02C6',           U'\u2030',           U'\u0160', U'\u2039', U'\u0152', kUndefinedByteGlyph,
    U'\u017D', kUndefinedByteGlyph, kUndefinedByteGlyph, U'\u2018', U'\u2019', U'\u201C', U'\u201D',
    U'\u2022', U'\u2013',           U'\u2014',           U'\u02DC', U'\u2122', U'\u0161', U'\u203A',
    U'\u0153', kUndefinedByteGlyph, U'\u017E',           U'\u0178',
};

constexpr unsigned char kFirstHighControl = 0x80;
constexpr unsigned char kFirstLatin1 = 0xA0;

char32_t windows_1252(unsigned char byte) {
    if (byte >= kFirstHighControl && byte < kFirstLatin1) return kWindows1252High[byte - kFirstHighControl];
    return byte;
}

void put_utf8(std::string& out, char32_t code) {
    auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    const auto value = static_cast<std::uint32_t>(code);
    if (value < 0x80) {
        put(value);
    } else if (value < 0x800) {
        put(0xC0 | (value >> 6));
        put(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        put(0xE0 | (value >> 12));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    } else {
        put(0xF0 | (value >> 18));
        put(0x80 | ((value >> 12) & 0x3F));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 for none.
// The ranges of the second byte exclude overlong forms, surrogates and code points
// above U+10FFFF (the table of well-formed sequences in the Unicode standard).
std::size_t utf8_sequence_length(std::string_view bytes) {
    auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    if (at(1) < second_low || at(1) > second_high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string decode_for_display(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length > 0) {
            shown.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        put_utf8(shown, windows_1252(static_cast<unsigned char>(bytes.front())));
        bytes.remove_prefix(1);
    }
    return shown;
}

}  // namespace workbench
