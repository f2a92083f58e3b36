#include "iso7816/status_words.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct MeaningCase {
    std::uint8_t sw1;
    std::uint8_t sw2;
    const char* meaning;
};

TEST(StatusWords, NamesExactValuesCountsAndGroups) {
    const MeaningCase cases[] = {
        {0x90, 0x00, "success"},
        {0x61, 0x12, "18 response bytes waiting"},
        {0x61, 0x00, "256 response bytes waiting"},
        {0x6C, 0x00, "wrong Le, 256 bytes available"},
        {0x62, 0x82, "end of memory reached before Le bytes"},
        {0x62, 0x55, "warning, memory unchanged"},
        {0x63, 0xC3, "counter 3, e.g. tries left"},
        {0x63, 0x00, "warning, no information given, memory changed"},
        {0x64, 0x12, "execution error, memory unchanged"},
        {0x69, 0x82, "security status not satisfied"},
        {0x6A, 0x82, "file or application not found"},
        {0x6A, 0x99, "wrong parameters P1-P2"},
        {0x6F, 0x00, "no precise diagnosis"},
        {0x90, 0x01, "unknown status"},
        {0x12, 0x34, "unknown status"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso7816::status_meaning(c.sw1, c.sw2), c.meaning) << +c.sw1 << " " << +c.sw2;
    EXPECT_EQ(iso7816::reply_meaning(std::vector<std::uint8_t>{0x41, 0x90, 0x00}), "success");
    EXPECT_EQ(iso7816::reply_meaning(std::vector<std::uint8_t>{0x90}), "no status word");
}

TEST(StatusWords, NamedValuesSplitIntoTheirBytes) {
    EXPECT_EQ(iso7816::status_bytes(iso7816::sw::kFileNotFound), (std::array<std::uint8_t, 2>{0x6A, 0x82}));
    EXPECT_EQ(iso7816::status_word(0x90, 0x00), iso7816::sw::kSuccess);
    EXPECT_EQ(iso7816::sw1_of(iso7816::sw::kWrongLength), 0x67);
    EXPECT_EQ(iso7816::sw2_of(iso7816::sw::kWrongLength), 0x00);
    EXPECT_EQ(iso7816::sw::tries_left(3), 0x63C3);
    EXPECT_EQ(iso7816::sw::tries_left(40), 0x63CF);
}

}  // namespace
