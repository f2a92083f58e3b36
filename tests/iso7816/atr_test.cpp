/*
 * Checks how ATR bytes are split into interface byte groups, historical bytes and TCK, how the
 * result is worded, and how card names are looked up in a list file. Most tests parse a literal
 * ATR, then inspect the parsed fields or the lines of describe_atr. Historical bytes are also
 * described on their own, with no ATR around them. Malformed input is checked by its full error
 * message.
 */
#include "iso7816/atr.h"
#include "iso7816/atr_text.h"
#include "iso7816/card_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Matches one whole line, leading spaces included, and lets the other lines change freely.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(Atr, ReadsTheGroupsHistoricalBytesAndTck) {
    // T=1 with TA1..TD1, a second TD, and T=1 bytes in group 3.
    const Bytes bytes{0x3B, 0xF8, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x15,
                      0x59, 0x75, 0x62, 0x69, 0x6B, 0x65, 0x79, 0x34, 0xD4};
    // T0 F8 announces TA1 to TD1 and 8 historical bytes. TD1 81 announces only TD2, and TD2 31
    // announces TA3 and TB3, so the chain ends in group 3.
    auto atr = iso7816::parse_atr(bytes);
    ASSERT_TRUE(atr.ok()) << atr.failure().message();
    EXPECT_EQ(atr->convention, iso7816::Convention::Direct);
    ASSERT_EQ(atr->groups.size(), 3u);
    EXPECT_EQ(atr->groups[0].ta, 0x13);
    // The groups are indexed from zero, so index 2 holds TA3 and TB3.
    EXPECT_EQ(atr->groups[2].ta, 0xFE);
    EXPECT_EQ(atr->groups[2].tb, 0x15);
    EXPECT_FALSE(atr->groups[2].td);
    EXPECT_EQ(atr->historical.size(), 8u);
    EXPECT_TRUE(atr->tck_required());
    EXPECT_TRUE(atr->tck_correct());
    // TD1 and TD2 both name T=1, which is listed once.
    EXPECT_EQ(atr->protocols(), std::vector<unsigned>{1});
    const auto rates = iso7816::clock_rates(atr.value());
    // The high half of TA1 13 selects Fi 372 and the low half Di 4, hence 372 / 4 = 93 cycles per
    // ETU.
    EXPECT_EQ(rates.fi, 372u);
    EXPECT_EQ(rates.di, 4u);

    const auto lines = iso7816::describe_atr(atr.value());
    EXPECT_TRUE(has_line(lines, "TA1 13  Fi 372, Di 4 (93 clock cycles per ETU), fmax 5 MHz"));
    EXPECT_TRUE(has_line(lines, "TA3 FE  T=1 IFSC 254"));
    EXPECT_TRUE(has_line(lines, "TB3 15  T=1 BWI 1, CWI 5"));
    EXPECT_TRUE(has_line(lines, "TCK D4  correct"));
    EXPECT_EQ(lines.back(), "protocols T=1");
}

TEST(Atr, T0OnlyNeedsNoTckAndAWrongOneIsShown) {
    auto plain = iso7816::parse_atr(Bytes{0x3B, 0x02, 0x14, 0x50});
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->tck);
    EXPECT_EQ(plain->protocols(), std::vector<unsigned>{0});

    // T=0 alone requires no TCK, yet one extra byte is taken as one. The expected value is 02 ^ 14
    // ^ 50 = 46, and a mismatch doesn't make the parse fail.
    auto wrong = iso7816::parse_atr(Bytes{0x3B, 0x02, 0x14, 0x50, 0x00});
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(wrong->tck_correct());
    EXPECT_TRUE(has_line(iso7816::describe_atr(wrong.value()), "TCK 00  wrong, 46 expected"));
}

TEST(Atr, HistoricalBytesOfTheCompactTlvCategories) {
    // Category 00: objects, then LCS SW1 SW2.
    const auto with_status =
        iso7816::describe_historical_bytes(Bytes{0x00, 0x31, 0xC5, 0x73, 0xC0, 0x01, 0x40, 0x00, 0x90, 0x00});
    // In category 00 the last three bytes, 00 90 00, are the status without a tag, so their line
    // shows no tag byte.
    EXPECT_TRUE(
        has_line(with_status, "  status indicator life cycle: no life cycle information; status 90 00: success"));
    // Tag 7 with length 3 covers C0 01 40. The low half of 01 is an exponent: 2 to the power 1
    // gives 2 quartets.
    EXPECT_TRUE(has_line(with_status,
                         "  73  card capabilities: selection by full DF name, partial DF name; write "
                         "functions: one-time write; data unit 2 quartets; extended Lc and Le; logical "
                         "channels: 1"));
    // Category 80 with an initial access data object, an AID and a status indicator object.
    const auto objects =
        iso7816::describe_historical_bytes(Bytes{0x80, 0x42, 0x0C, 0xA0, 0xF2, 0xA0, 0x00, 0x82, 0x90, 0x00});
    EXPECT_TRUE(has_line(objects, "  42  initial access data 0C A0"));
    EXPECT_TRUE(has_line(objects, "  F2  application identifier A0 00"));
    EXPECT_TRUE(has_line(objects, "  82  status indicator, status 90 00: success"));
    // An object announcing more bytes than there are is reported where it starts.
    const auto cut = iso7816::describe_historical_bytes(Bytes{0x80, 0x31, 0xC0, 0x65, 0x01});
    // Positions count the category byte as 0, which puts 65 at 3.
    EXPECT_TRUE(has_line(cut, "  at historical byte 3: 65 announces 5 bytes, 1 follow"));
    EXPECT_TRUE(has_line(iso7816::describe_historical_bytes(Bytes{0x59, 0x75}), "  category 59: proprietary"));
}

struct Malformed {
    const char* what;
    Bytes bytes;
    const char* reason;
};

TEST(Atr, MalformedAtrsAreReportedAtTheirFirstBadByte) {
    // A missing byte is reported at the position it would have had: 3B 10 ends after two bytes, so
    // TA1 is missing at byte 2. In 3B BA 94 00 40 14, T0 takes TA1, TB1 and TD1, and TD1 40 takes
    // TC2, which leaves none of the 10 historical bytes at byte 6.
    const Malformed cases[] = {
        {"empty", {}, "at byte 0: no TS: the ATR is empty"},
        {"bad TS", {0x3A, 0x00}, "at byte 0: TS must be 3B (direct) or 3F (inverse convention)"},
        {"no T0", {0x3B}, "at byte 1: no T0 after TS"},
        {"TA1 missing", {0x3B, 0x10}, "at byte 2: T0 announces TA1, but the ATR ends"},
        {"TD1's group cut", {0x3B, 0x80, 0x31, 0xFE}, "at byte 4: TD1 announces TB2, but the ATR ends"},
        // Real ATRs of pcsc-tools' list that are cut short or have bytes left over.
        {"historical bytes cut",
         {0x3B, 0xBA, 0x94, 0x00, 0x40, 0x14},
         "at byte 6: T0 announces 10 historical bytes, but only 0 follow"},
        {"TCK missing",
         {0x3B, 0x8C, 0x80, 0x01, 0x50, 0x27, 0x52, 0x31, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x81},
         "at byte 16: TCK is missing (a protocol other than T=0 is offered)"},
        {"bytes after TCK",
         {0x3B, 0x81, 0x80, 0x01, 0x31, 0xB0, 0x02, 0x14},
         "at byte 6: 2 bytes follow the ATR's end"},
    };
    for (const Malformed& c : cases) {
        auto atr = iso7816::parse_atr(c.bytes);
        ASSERT_FALSE(atr.ok()) << c.what;
        EXPECT_EQ(atr.failure().message(), c.reason) << c.what;
    }
}

TEST(Atr, ReservedTa1ValuesAreSaidToBeReserved) {
    // A reserved TA1 is a matter for the text only; the ATR still parses.
    auto atr = iso7816::parse_atr(Bytes{0x3B, 0x10, 0x70});
    ASSERT_TRUE(atr.ok());
    EXPECT_TRUE(has_line(iso7816::describe_atr(atr.value()), "TA1 70  reserved Fi or Di value"));
}

TEST(CardList, NamesEveryMatchingEntryOfTheListGiven) {
    const std::string path = ::testing::TempDir() + "iso7816_card_list.txt";
    {
        // The enclosing block destroys the stream, so the text is flushed and closed before
        // card_names opens the file.
        std::ofstream list(path);
        // Entries are a pattern line followed by tab-indented names. The third pattern has an
        // unclosed bracket and must be passed over without losing the matches before it.
        list << "# a comment\n"
                "3B 02 14 50\n\tFirst test card\n\tits second line\n\n"
                "3B 02 14 ..\n\tAny of the family\n\n"
                "3B 02 [\n\tA broken pattern\n\n"
                "3B 03 .*\n\tAnother family\n";
    }
    const Bytes atr{0x3B, 0x02, 0x14, 0x50};
    EXPECT_EQ(iso7816::card_names(atr, path),
              (std::vector<std::string>{"First test card", "its second line", "Any of the family"}));
    // An ATR that matches nothing and a list that can't be opened both give an empty result.
    EXPECT_TRUE(iso7816::card_names(Bytes{0x3B, 0x00}, path).empty());
    EXPECT_TRUE(iso7816::card_names(atr, path + ".missing").empty());
    std::remove(path.c_str());
}

}  // namespace
