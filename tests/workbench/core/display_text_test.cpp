#include "workbench/core/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using workbench::decode_for_display;

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string shown;  // UTF-8
};

class DisplayText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DisplayText, ShowsEveryByte) { EXPECT_EQ(decode_for_display(GetParam().bytes), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayText,
    ::testing::Values(DecodeCase{"Ascii", "Adr=0000 \x01\x7F", "Adr=0000 \x01\x7F"},
                      DecodeCase{"ValidTwoThreeFour", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xB3", "é € 💳"},
                      DecodeCase{"EdgesOfTheRanges", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
                                 "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
                      DecodeCase{"LoneHighBytes", "\x80\x9F\xA0\xE9\xFF", "€Ÿ\u00A0éÿ"},
                      DecodeCase{"UndefinedInWindows1252", "\x81\x8D\x8F\x90\x9D", "□□□□□"},
                      // Each byte of a broken sequence stands alone; what follows is read afresh.
                      DecodeCase{"TruncatedAtEnd", "a\xE2\x82", "aâ‚"},
                      DecodeCase{"TruncatedBeforeAscii", "\xF0\x9F\x92z", "ðŸ’z"},
                      DecodeCase{"TruncatedBeforeValid", "\xE2\xC3\xA9", "âé"},
                      DecodeCase{"OverlongForms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF", "À¯Á¿à€¯ð€€¯"},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", "í\u00A0€"},
                      DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80\xF5\x80", "ô□€€õ€"},
                      DecodeCase{"AllHighBytesAlone", std::string("\xC3(\xFE"), "Ã(þ"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(DisplayText, NoByteIsShownAsAReplacementMark) {
    std::string every_byte;
    for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
    const std::string shown = decode_for_display(every_byte);
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos);
    // Alone, each byte from 0x80 up is one character of its own.
    for (int byte = 0x80; byte < 256; ++byte) {
        const std::string one = decode_for_display(std::string(1, static_cast<char>(byte)));
        EXPECT_GE(one.size(), 2u) << byte;
        EXPECT_EQ(decode_for_display(one), one) << "the result is valid UTF-8, for byte " << byte;
    }
}

}  // namespace
