#include "hex/dump.h"
#include "hex/pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PairsCase {
    const char* text;
    Bytes bytes;
};

TEST(ParseHexPairs, PairsSuccessiveDigitsAndIgnoresTheRest) {
    const PairsCase cases[] = {
        {"00a4 0400", {0x00, 0xA4, 0x04, 0x00}},
        {"Read", {0xEA}},  // e, a pair; the lone d is dropped
        {"Select", {0xEE}},
        {"0x41", {0x04}},  // 0 and 4 pair, x is ignored, the 1 has no partner
        {"1 2 3", {0x12}},
        {"123", {0x12}},
        {"", {}},
        {"exit", {}},  // a single digit, no pair
        {"g h -- !", {}},
        {"FfaA09", {0xFF, 0xAA, 0x09}},
        {"/0:9@AGF`agf", {0x09, 0xAF, 0xAF}},  // the neighbours of every digit range are no digits
        {"\xC3\xA9"
         "a\xFF"
         "b",
         {0xAB}},  // bytes above 127 are no digits
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::vector<std::uint8_t> out(text.size() / 2 + 1, 0xCC);
        std::size_t count = hex::parse_hex_pairs(text.c_str(), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(count)), c.bytes) << '"' << c.text << '"';
        EXPECT_EQ(out[count], 0xCC) << "nothing stored past the count for \"" << c.text << '"';
    }
}

TEST(ParseHexPairs, WorksInPlace) {
    for (std::string text : {"00a4 0400", "0102030405060708", "a-b-c-d-e-f", "  9 0 0 0 z"}) {
        std::vector<std::uint8_t> expected(text.size());
        std::size_t expected_count = hex::parse_hex_pairs(text.c_str(), expected.data());
        std::string in_place = text;
        auto* bytes = reinterpret_cast<std::uint8_t*>(in_place.data());
        ASSERT_EQ(hex::parse_hex_pairs(in_place.c_str(), bytes), expected_count) << text;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(expected_count), bytes)) << text;
    }
}

struct ScanCase {
    std::string text;
    Bytes bytes;
    bool bad;
};

TEST(ScanHexBytes, ReadsPairsOfNonSpaceCharacters) {
    const ScanCase cases[] = {
        {"00 A4 04", {0x00, 0xA4, 0x04}, false},
        {"00A404", {0x00, 0xA4, 0x04}, false},
        {"00A4040005", {0x00, 0xA4, 0x04, 0x00, 0x05}, false},
        {"  00 A4  04 00 05 ", {0x00, 0xA4, 0x04, 0x00, 0x05}, false},
        {"5 A4", {0x05}, false},
        {"123 45", {0x12, 0x03}, false},
        {"a4 ff", {0xA4, 0xFF}, false},
        {"G0", {}, true},
        {"00 ZZ", {0x00}, true},
        {"", {}, false},
        {"    ", {}, false},
        {"7", {}, false},
        {"00\t11", {0x00, 0x01}, false},
        {std::string("00\0"
                     "11",
                     5),
         {0x00},
         false},  // the text ends at a NUL
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 16> out{};
        hex::ScanResult result = hex::scan_hex_bytes(c.text, out);
        EXPECT_EQ(result.bad, c.bad) << '"' << c.text << '"';
        EXPECT_EQ(Bytes(out.begin(), out.begin() + result.count), c.bytes) << '"' << c.text << '"';
    }
}

TEST(ScanHexBytes, NeverWritesPastTheBuffer) {
    std::array<std::uint8_t, 4> out{0xEE, 0xEE, 0xEE, 0xEE};
    hex::ScanResult result = hex::scan_hex_bytes("00 11 22 33 44", std::span(out).first(2));
    EXPECT_TRUE(result.bad);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(ParseSeparatedPairs, TakesSpacesAndColonsAndRefusesEverythingElse) {
    const std::pair<const char*, std::optional<Bytes>> cases[] = {
        {"3B 00", Bytes{0x3B, 0x00}},
        {"3b00", Bytes{0x3B, 0x00}},
        {"3B:00", Bytes{0x3B, 0x00}},
        {" 3 B : 0 0 ", Bytes{0x3B, 0x00}},
        {"", Bytes{}},
        {"3B0", std::nullopt},    // an odd digit
        {"3B-00", std::nullopt},  // a separator of another kind
        {"3G", std::nullopt},
        {"0x3B", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(hex::parse_separated_pairs(text), bytes) << '"' << text << '"';
}

std::vector<std::uint8_t> counting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(ByteTexts, JoinedAndSpacedLayouts) {
    const Bytes bytes{0x3B, 0x00, 0xAF};
    EXPECT_EQ(hex::joined(bytes), "3B 00 AF");
    EXPECT_EQ(hex::joined({}), "");

    std::string spaced = "Tx: ";
    hex::append_spaced(spaced, bytes);
    EXPECT_EQ(spaced, "Tx: 3B 00 AF ");

    std::string lines;
    hex::append_spaced_lines(lines, counting(5), 2);
    EXPECT_EQ(lines, "00 01 \r\n02 03 \r\n04 ");
    lines.clear();
    hex::append_spaced_lines(lines, counting(4), 2);
    EXPECT_EQ(lines, "00 01 \r\n02 03 \r\n");

    // write_spaced: whole groups only, nothing past the room.
    std::array<char, 8> text;
    text.fill('#');
    EXPECT_EQ(hex::write_spaced(bytes, std::span(text).first(7)), 6u);
    EXPECT_EQ(std::string(text.data(), 8), "3B 00 ##");
}

struct DumpCase {
    std::size_t count;
    std::size_t capacity;
    std::string expected;
};

std::string groups(std::size_t first, std::size_t last) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (i != 0 && i % 16 == 0) text += "\r\n  ";
        text += digits[(i >> 4) & 15];
        text += digits[i & 15];
        text += ' ';
    }
    return text;
}

TEST(HexDump, SixteenPerLineAndNeverPastTheCapacity) {
    const DumpCase cases[] = {
        {0, 1024, ""},
        {1, 1024, "00 "},
        {16, 1024, groups(0, 16)},
        {17, 1024, groups(0, 16) + "\r\n  10 "},
        {258, 1024, groups(0, 258)},
        {17, 49, groups(0, 16)},  // room for 16 groups and the NUL, not the break
        {17, 55, groups(0, 16)},  // one short of the last group and its NUL
        {17, 56, groups(0, 17)},  // exactly enough
        {3, 7, "00 01 "},
        {3, 1, ""},
        {400, 1024, groups(0, 315)},  // the longest dump that fits 1024 is of 315 bytes
    };
    const std::vector<std::uint8_t> bytes = counting(400);
    for (const auto& c : cases) {
        std::vector<char> text(c.capacity + 8, '#');
        std::size_t length = hex::hex_dump(std::span(bytes).first(c.count), std::span(text).first(c.capacity));
        EXPECT_EQ(std::string(text.data(), length), c.expected) << c.count << " bytes in " << c.capacity;
        EXPECT_EQ(text[length], '\0');
        for (std::size_t i = c.capacity; i < text.size(); ++i) ASSERT_EQ(text[i], '#') << "written past the capacity";
    }
    EXPECT_EQ(hex::hex_dump_capacity(258), groups(0, 258).size() + 1);
    EXPECT_EQ(hex::hex_dump_capacity(17), 56u);
    EXPECT_LE(hex::hex_dump_capacity(315), 1024u);
    EXPECT_GT(hex::hex_dump_capacity(316), 1024u);

    std::array<char, 4> none{'#', '#', '#', '#'};
    EXPECT_EQ(hex::hex_dump(bytes, std::span(none).first(0)), 0u);
    EXPECT_EQ(none[0], '#');
}

}  // namespace
