#include "iso7816/raw_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RawLink, ReplyLengthComesFromP3OfAFiveByteCommandOnly) {
    struct Case {
        Bytes command;
        std::size_t reply;
    };
    const Case cases[] = {
        {{0x00, 0xB0, 0x00, 0x00, 0x10}, 18},
        {{0x00, 0xB0, 0x00, 0x00, 0x00}, 258},
        {{0x00, 0xB0, 0x00, 0x00, 0xFF}, 257},
        {{0x00, 0xD6, 0x00, 0x00, 0x01}, 3},  // the rule reads P3 whatever INS says
        {{0x00, 0xD6, 0x00, 0x00, 0x01, 0xAA}, 2},
        {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00}, 2},
        {{0x00, 0xA4, 0x00, 0x00}, 2},
        {{0x00}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(iso7816::raw_link::reply_length(c.command), c.reply) << c.command.size();
    EXPECT_EQ(iso7816::raw_link::kLongestReply, 258u);
}

TEST(RawLink, OnlyCommandsWithDataWaitForTheirLc) {
    EXPECT_TRUE(iso7816::raw_link::carries_data(0xA4));
    EXPECT_TRUE(iso7816::raw_link::carries_data(0xD6));
    EXPECT_TRUE(iso7816::raw_link::carries_data(0xD0));
    EXPECT_FALSE(iso7816::raw_link::carries_data(0xB0));
    EXPECT_FALSE(iso7816::raw_link::carries_data(0xC0));
}

}  // namespace
