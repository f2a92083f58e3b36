#include "netreader/console.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Bytes;
using testsupport::hex;

TEST(IsHexDigit, AcceptsOnlyTheSixteenDigitsInBothCases) {
    for (int c = -128; c < 256; ++c) {
        bool expected = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(netreader::is_hex_digit(c), expected) << c;
    }
}

struct PairsCase {
    const char* text;
    const char* bytes;
};

TEST(ParseHexPairs, PairsSuccessiveDigitsAndIgnoresTheRest) {
    const PairsCase cases[] = {
        {"00a4 0400", "00 A4 04 00"},
        {"Read", "EA"},              // e, a pair; the lone d is dropped
        {"Select", "EE"},
        {"0x41", "04"},              // 0 and 4 pair, x is ignored, the 1 has no partner
        {"1 2 3", "12"},
        {"123", "12"},
        {"", ""},
        {"exit", ""},                // a single digit, no pair
        {"g h -- !", ""},
        {"FfaA09", "FF AA 09"},
        {"\xC3\xA9" "a\xFF" "b", "AB"},  // bytes above 127 are no digits
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::vector<std::uint8_t> out(text.size() / 2 + 1, 0xCC);
        std::size_t count = netreader::parse_hex_pairs(text.c_str(), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(count)), hex(c.bytes)) << '"' << c.text << '"';
        EXPECT_EQ(out[count], 0xCC) << "nothing stored past the count for \"" << c.text << '"';
    }
}

TEST(ParseHexPairs, WorksInPlace) {
    for (std::string text : {"00a4 0400", "0102030405060708", "a-b-c-d-e-f", "  9 0 0 0 z"}) {
        std::vector<std::uint8_t> expected(text.size());
        std::size_t expected_count = netreader::parse_hex_pairs(text.c_str(), expected.data());
        std::string in_place = text;
        auto* bytes = reinterpret_cast<std::uint8_t*>(in_place.data());
        ASSERT_EQ(netreader::parse_hex_pairs(in_place.c_str(), bytes), expected_count) << text;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(expected_count), bytes)) << text;
    }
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
        {17, 49, groups(0, 16)},                // room for 16 groups and the NUL, not the break
        {17, 55, groups(0, 16)},                // one short of the last group and its NUL
        {17, 56, groups(0, 17)},                // exactly enough
        {3, 7, "00 01 "},
        {3, 1, ""},
        {400, 1024, groups(0, 315)},            // the longest dump that fits 1024 is of 315 bytes
    };
    std::vector<std::uint8_t> bytes(400);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    for (const auto& c : cases) {
        std::vector<char> text(c.capacity + 8, '#');
        std::size_t length = netreader::hex_dump(std::span(bytes).first(c.count), std::span(text).first(c.capacity));
        EXPECT_EQ(std::string(text.data(), length), c.expected) << c.count << " bytes in " << c.capacity;
        EXPECT_EQ(text[length], '\0');
        for (std::size_t i = c.capacity; i < text.size(); ++i) ASSERT_EQ(text[i], '#') << "written past the capacity";
    }
    EXPECT_EQ(netreader::hex_dump_capacity(258), groups(0, 258).size() + 1);
    EXPECT_EQ(netreader::hex_dump_capacity(17), 56u);
    EXPECT_LE(netreader::hex_dump_capacity(315), 1024u);
    EXPECT_GT(netreader::hex_dump_capacity(316), 1024u);

    std::array<char, 4> none{'#', '#', '#', '#'};
    EXPECT_EQ(netreader::hex_dump(bytes, std::span(none).first(0)), 0u);
    EXPECT_EQ(none[0], '#');
}

TEST(ConsolePrint, WritesLongTextsWhole) {
    nrtest::CapturedConsole out;
    std::string line(2045, 'x');
    netreader::console_print(out.console(), "\r\n%c%s", '"', line.c_str());
    netreader::console_print(out.console(), "%s|%d", std::string(838, 'y').c_str(), 42);
    EXPECT_EQ(out.text(), "\r\n\"" + line + std::string(838, 'y') + "|42");
}

TEST(ConsolePrint, TextsOfDifferentThreadsNeverMix) {
    nrtest::CapturedConsole out;
    const std::string a(700, 'a'), b(700, 'b');
    std::vector<std::thread> threads;
    for (const std::string* piece : {&a, &b}) {
        threads.emplace_back([&out, piece] {
            for (int i = 0; i < 50; ++i) netreader::console_print(out.console(), "[%s]", piece->c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    std::string text = out.text();
    EXPECT_EQ(text.size(), 100 * 702u);
    EXPECT_EQ(nrtest::count_of(text, "[" + a + "]") + nrtest::count_of(text, "[" + b + "]"), 100u);
}

TEST(ReaderAtr, HoldsNoBytes) {
    int count = 5;
    EXPECT_NE(netreader::reader_atr(count), nullptr);
    EXPECT_EQ(count, 0);
}

}  // namespace
