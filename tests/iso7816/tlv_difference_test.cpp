#include "iso7816/tlv_difference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TlvDifference, NamesTheFirstElementThatDiffers) {
    const Bytes expected{0x6F, 0x07, 0x84, 0x02, 0x4A, 0x54, 0x8A, 0x01, 0x05};
    struct Case {
        const char* what;
        Bytes received;
        std::optional<std::string> difference;
    };
    const Case cases[] = {
        {"the same", expected, std::nullopt},
        {"a value",
         {0x6F, 0x07, 0x84, 0x02, 0x4A, 0x55, 0x8A, 0x01, 0x05},
         "84 (DF name) at byte 2: expected 4A 54, got 4A 55"},
        {"a tag",
         {0x6F, 0x07, 0x85, 0x02, 0x4A, 0x54, 0x8A, 0x01, 0x05},
         "at byte 2: expected 84 (DF name) here, got tag 85"},
        {"a longer value, and its template's length",
         {0x6F, 0x08, 0x84, 0x03, 0x4A, 0x54, 0x00, 0x8A, 0x01, 0x05},
         "84 (DF name) at byte 2: expected 4A 54, got 4A 54 00"},
        {"one missing",
         {0x6F, 0x04, 0x84, 0x02, 0x4A, 0x54},
         "8A (life cycle status) at byte 6 expected, but the reply's data ends before it"},
        {"one more", {0x6F, 0x07, 0x84, 0x02, 0x4A, 0x54, 0x8A, 0x01, 0x05, 0x53, 0x00}, "53 at byte 9 not expected"},
        {"no TLV", {0x6F, 0x20}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(iso7816::first_tlv_difference(expected, c.received), c.difference) << c.what;
}

}  // namespace
