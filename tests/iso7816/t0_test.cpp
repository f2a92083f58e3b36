#include "iso7816/t0.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

Bytes with_status(Bytes data, std::uint8_t sw1, std::uint8_t sw2) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

TEST(T0, CountsOf256OrMoreAreWrittenAs00) {
    EXPECT_EQ(iso7816::t0::bytes_available(18), 0x6112);
    EXPECT_EQ(iso7816::t0::bytes_available(256), 0x6100);
    EXPECT_EQ(iso7816::t0::bytes_available(1000), 0x6100);
    EXPECT_EQ(iso7816::t0::wrong_le(5), 0x6C05);
}

TEST(T0, GetResponseIsInterindustryC0WithP1P2Zero) {
    EXPECT_TRUE(iso7816::t0::is_get_response(Bytes{0x00, 0xC0, 0x00, 0x00, 0x10}));
    EXPECT_TRUE(iso7816::t0::is_get_response(Bytes{0x01, 0xC0, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(iso7816::t0::is_get_response(Bytes{0x80, 0xC0, 0x00, 0x00, 0x10}));
    EXPECT_FALSE(iso7816::t0::is_get_response(Bytes{0x00, 0xC0, 0x01, 0x00, 0x10}));
    EXPECT_FALSE(iso7816::t0::is_get_response(Bytes{0x00, 0xC0, 0x00, 0x00}));
    EXPECT_FALSE(iso7816::t0::is_get_response(Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}));
}

struct Shaping {
    const char* what;
    Bytes command;
    Bytes card_reply;
    Bytes reply;
    std::size_t held;
};

TEST(T0, ShapesWholeRepliesToWhatTheCommandCanTake) {
    const Bytes read16{0x00, 0xB0, 0x00, 0x00, 0x10};
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x01, 0x4A};
    const Shaping cases[] = {
        {"status only passes", select, {0x6A, 0x82}, {0x6A, 0x82}, 0},
        {"exactly P3 passes", read16, with_status(counting(16), 0x90, 0x00), with_status(counting(16), 0x90, 0x00), 0},
        {"P3 00 takes 256",
         {0x00, 0xB0, 0x00, 0x00, 0x00},
         with_status(counting(256), 0x90, 0x00),
         with_status(counting(256), 0x90, 0x00),
         0},
        {"fewer than P3: 6C", read16, with_status(counting(4), 0x90, 0x00), {0x6C, 0x04}, 0},
        {"more than P3: 61 for the rest", read16, with_status(counting(20), 0x90, 0x00),
         with_status(counting(16), 0x61, 0x04), 4},
        {"data for a command with data: all held", select, with_status(counting(300), 0x90, 0x00), {0x61, 0x00}, 300},
    };
    for (const Shaping& c : cases) {
        iso7816::t0::HeldResponse held{Bytes{1, 2, 3}, 0x6283};
        EXPECT_EQ(iso7816::t0::shape_reply(c.command, c.card_reply, held), c.reply) << c.what;
        EXPECT_EQ(held.data.size(), c.held) << c.what;
    }
}

TEST(T0, HeldDataGoesOutInPiecesEndingWithTheCardsStatus) {
    iso7816::t0::HeldResponse held;
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x01, 0x4A};
    ASSERT_EQ(iso7816::t0::shape_reply(select, with_status(counting(20), 0x62, 0x83), held), (Bytes{0x61, 0x14}));

    auto too_many = iso7816::t0::answer_from_held(Bytes{0x00, 0xC0, 0x00, 0x00, 0x30}, held);
    ASSERT_TRUE(too_many.has_value());
    EXPECT_EQ(*too_many, (Bytes{0x6C, 0x14}));
    EXPECT_EQ(held.data.size(), 20u);

    auto first = iso7816::t0::answer_from_held(Bytes{0x00, 0xC0, 0x00, 0x00, 0x08}, held);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, with_status(counting(8), 0x61, 0x0C));

    auto rest = iso7816::t0::answer_from_held(Bytes{0x00, 0xC0, 0x00, 0x00, 0x0C}, held);
    ASSERT_TRUE(rest.has_value());
    const Bytes all = counting(20);
    const Bytes tail(all.begin() + 8, all.end());
    EXPECT_EQ(*rest, with_status(tail, 0x62, 0x83));
    EXPECT_TRUE(held.data.empty());
    EXPECT_FALSE(iso7816::t0::answer_from_held(Bytes{0x00, 0xC0, 0x00, 0x00, 0x0C}, held).has_value());
}

TEST(T0, AnyOtherCommandDropsWhatIsHeld) {
    iso7816::t0::HeldResponse held{counting(10), 0x9000};
    EXPECT_FALSE(iso7816::t0::answer_from_held(Bytes{0x00, 0xB0, 0x00, 0x00, 0x0A}, held).has_value());
    EXPECT_TRUE(held.data.empty());
}

}  // namespace
