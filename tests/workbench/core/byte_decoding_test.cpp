#include "workbench/core/byte_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> titles(const std::vector<workbench::Decoding>& readings) {
    std::vector<std::string> names;
    for (const auto& reading : readings) names.push_back(reading.title);
    return names;
}

TEST(ByteDecoding, SelectionsGiveTheLogsBytesAndNothingElse) {
    EXPECT_EQ(workbench::selected_bytes("Sending 00 A4 04 00 \r\nReceived\r\n6a 82 \r\n"),
              (Bytes{0x00, 0xA4, 0x04, 0x00, 0x6A, 0x82}));
    EXPECT_EQ(workbench::selected_bytes("Trace: 12 ms, 90 00 success"), (Bytes{0x12, 0x90, 0x00}));
    EXPECT_TRUE(workbench::selected_bytes("Reader is busy, try later...").empty());
}

TEST(ByteDecoding, EveryReadingThatHoldsIsOffered) {
    // A reply with an FCP (its 90 00 reads as an empty element too, so BER-TLV holds).
    const Bytes fcp_reply{0x62, 0x03, 0x83, 0x01, 0x01, 0x90, 0x00};
    const auto reply = workbench::decode_bytes(fcp_reply);
    ASSERT_EQ(titles(reply), (std::vector<std::string>{"BER-TLV", "Command APDU", "Reply"}));
    const auto& lines = reply[2].lines;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "data");
    EXPECT_EQ(lines[1].depth, 1u);
    EXPECT_EQ(lines[1].text, "62 (file control parameters (FCP)), 3 bytes");
    EXPECT_EQ(lines[2].depth, 2u);
    EXPECT_EQ(lines[2].text, "83 (file identifier): 01");
    EXPECT_EQ(lines[3].text, "SW  90 00  success");

    EXPECT_EQ(titles(workbench::decode_bytes(Bytes{0x3B, 0x02, 0x14, 0x50})),
              (std::vector<std::string>{"Command APDU", "Reply", "ATR"}));
    EXPECT_EQ(titles(workbench::decode_bytes(Bytes{0x84, 0x01, 0x4A})), (std::vector<std::string>{"BER-TLV", "Reply"}));
    EXPECT_TRUE(workbench::decode_bytes(Bytes{}).empty());
}

}  // namespace
