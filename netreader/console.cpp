#include "netreader/console.h"

#include <array>
#include <cstdarg>
#include <string>

namespace netreader {

void console_print(Console& console, const char* format, ...) {
    std::lock_guard lock(console.lock());
    std::array<char, 512> text;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    auto length = static_cast<std::size_t>(needed);
    if (length < text.size()) {
        std::fwrite(text.data(), 1, length, console.output());
    } else {
        // Long texts (a 258-byte reply dump, an echoed script line) are written whole.
        std::string whole(length + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        std::fwrite(whole.data(), 1, length, console.output());
    }
    va_end(again);
    std::fflush(console.output());
}

void console_write(Console& console, std::string_view text) {
    std::lock_guard lock(console.lock());
    console_write_direct(console, text);
}

void console_write_direct(Console& console, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), console.output());
    std::fflush(console.output());
}

bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}
}  // namespace

std::size_t parse_hex_pairs(const char* text, std::uint8_t* out) {
    std::size_t count = 0;
    int high = -1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!is_hex_digit(static_cast<unsigned char>(*p))) continue;
        if (high < 0) {
            high = hex_value(*p);
        } else {
            // Both digits of pair k lie at or after position 2k, so writing byte k in
            // place never overwrites a digit still to be read.
            out[count++] = static_cast<std::uint8_t>(high << 4 | hex_value(*p));
            high = -1;
        }
    }
    return count;
}

std::size_t hex_dump(std::span<const std::uint8_t> bytes, std::span<char> text) {
    if (text.empty()) return 0;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bool break_line = i != 0 && i % 16 == 0;
        std::size_t piece = (break_line ? 4 : 0) + 3;
        if (length + piece + 1 > text.size()) break;  // only whole groups, and room for the NUL
        if (break_line) {
            for (char c : {'\r', '\n', ' ', ' '}) text[length++] = c;
        }
        text[length++] = kDigits[bytes[i] >> 4];
        text[length++] = kDigits[bytes[i] & 0x0F];
        text[length++] = ' ';
    }
    text[length] = '\0';
    return length;
}

const std::uint8_t* reader_atr(int& count) {
    static constexpr std::uint8_t kNoAtr[1] = {0};
    count = 0;
    return kNoAtr;
}

}  // namespace netreader
