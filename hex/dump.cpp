#include "hex/dump.h"

#include "hex/digits.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace hex {
namespace {

// One byte's group: two digits and a space.
constexpr std::size_t kGroupLength = 3;
constexpr std::string_view kDumpBreak = "\r\n  ";

std::array<char, kGroupLength> spaced_group(std::uint8_t byte) {
    std::array<char, kGroupLength> group{};
    put_byte(group.data(), byte);
    group[2] = ' ';
    return group;
}

}  // namespace

std::string joined(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * kGroupLength);
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += upper_digit(byte >> 4);
        text += upper_digit(byte);
    }
    return text;
}

void append_spaced(std::string& text, std::span<const std::uint8_t> bytes) {
    text.reserve(text.size() + bytes.size() * kGroupLength);
    for (std::uint8_t byte : bytes) text.append(spaced_group(byte).data(), kGroupLength);
}

void append_spaced_lines(std::string& text, std::span<const std::uint8_t> bytes, std::size_t per_line) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text.append(spaced_group(bytes[i]).data(), kGroupLength);
        if (i % per_line == per_line - 1) text += "\r\n";
    }
}

std::size_t write_spaced(std::span<const std::uint8_t> bytes, std::span<char> text) {
    std::size_t length = 0;
    for (std::uint8_t byte : bytes) {
        if (length + kGroupLength > text.size()) break;
        put_byte(text.data() + length, byte);
        text[length + 2] = ' ';
        length += kGroupLength;
    }
    return length;
}

std::size_t hex_dump(std::span<const std::uint8_t> bytes, std::span<char> text) {
    if (text.empty()) return 0;
    // Only whole groups, and room for the NUL: how many fit is settled before writing, so the
    // loop below (every command and reply a script prints) checks nothing per byte.
    std::size_t count = bytes.size();
    while (count > 0 && hex_dump_capacity(count) > text.size()) --count;
    char* out = text.data();
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0 && i % kDumpLinePairs == 0) out = std::copy(kDumpBreak.begin(), kDumpBreak.end(), out);
        out = put_byte(out, bytes[i]);
        *out++ = ' ';
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text.data());
}

}  // namespace hex
