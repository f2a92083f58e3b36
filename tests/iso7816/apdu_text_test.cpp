/*
 * Pins the exact wording of the APDU describer, so a changed word, space or line order fails here.
 * Commands go through described, which parses the bytes and hands the parsed APDU to
 * describe_apdu, while replies reach describe_reply as raw bytes. Class and instruction texts are
 * also checked by direct calls, without an APDU around them.
 */
#include "iso7816/apdu.h"
#include "iso7816/apdu_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed parse is recorded as a test failure and gives an empty list, so tests that index the
// result must pass bytes that parse.
std::vector<std::string> described(const Bytes& bytes) {
    auto apdu = iso7816::parse_apdu(bytes);
    EXPECT_TRUE(apdu.ok());
    return apdu ? iso7816::describe_apdu(apdu.value()) : std::vector<std::string>{};
}

TEST(ApduText, SelectByNameIsToldFieldByField) {
    // After the header 00 A4 04 0C, 05 is Lc, five data bytes follow, and the last 00 is a short
    // Le, which stands for 256. Having both data and Le makes it case 4S.
    EXPECT_EQ(described(Bytes{0x00, 0xA4, 0x04, 0x0C, 0x05, 0x4A, 0x54, 0x45, 0x53, 0x54, 0x00}),
              (std::vector<std::string>{
                  "CLA 00  interindustry, channel 0, no secure messaging, last or only command of a chain",
                  "INS A4  SELECT",
                  "P1  04  select by DF name",
                  "P2  0C  first or only occurrence, no response data",
                  "Lc  5 bytes",
                  "data 4A 54 45 53 54",
                  "Le  up to 256 bytes",
                  "case 4S",
              }));
}

TEST(ApduText, ClassBytesOfEveryKind) {
    struct Case {
        std::uint8_t cla;
        const char* text;
    };
    // With bit 40 clear the low two bits are the channel; with it set the low four bits count from
    // 4, so 7F gives 15 + 4 = 19. Bit 10 marks chaining, as in 13 and 7F.
    const Case cases[] = {
        {0x00, "interindustry, channel 0, no secure messaging, last or only command of a chain"},
        {0x13, "interindustry, channel 3, no secure messaging, not the last command of a chain"},
        {0x0C, "interindustry, channel 0, secure messaging, header authenticated, last or only command of a chain"},
        {0x04, "interindustry, channel 0, proprietary secure messaging, last or only command of a chain"},
        {0x40, "interindustry, channel 4, no secure messaging, last or only command of a chain"},
        {0x7F,
         "interindustry, channel 19, secure messaging, header not authenticated, not the last command of a chain"},
        {0x20, "reserved class"},
        {0x80, "proprietary class"},
        {0xFF, "invalid class FF"},
    };
    // The unary plus promotes the byte to int, so a failure prints a number and not a character.
    for (const Case& c : cases) EXPECT_EQ(iso7816::describe_class(c.cla), c.text) << +c.cla;
    // The class decides first: A4 is SELECT under class 00 but proprietary under class 80.
    EXPECT_EQ(iso7816::instruction_text(0x80, 0xA4), "proprietary instruction");
    EXPECT_EQ(iso7816::instruction_text(0x00, 0x50), "unknown instruction");
}

TEST(ApduText, BinaryOffsetsExtendedLengthsAndReferenceData) {
    // The three bytes after the header are an extended Le: a leading 00, then 01 00 for 256. There
    // is no Lc line, so Le comes at index 4.
    const auto read = described(Bytes{0x00, 0xB0, 0x81, 0x10, 0x00, 0x01, 0x00});
    // The top bit of P1 selects a short EF identifier in its low bits, leaving P2 alone as the
    // offset.
    EXPECT_EQ(read[2], "P1  81  short EF identifier 1");
    EXPECT_EQ(read[3], "P2  10  offset 16");
    EXPECT_EQ(read[4], "Le  up to 256 bytes (extended)");
    EXPECT_EQ(read[5], "case 2E");
    // With the top bit of P1 clear, P1 and P2 form one offset: 01 02 is 256 + 2 = 258.
    EXPECT_EQ(described(Bytes{0x00, 0xD6, 0x01, 0x02, 0x01, 0xAA})[2], "P1  01  offset 258");
    EXPECT_EQ(described(Bytes{0x00, 0x20, 0x00, 0x81, 0x02, 0x31, 0x32})[3], "P2  81  specific reference data 1");
}

TEST(ApduText, RepliesShowTheirDataAsTlvWhenItIsAndTheirStatus) {
    // The last two bytes are the status word; the rest reads as one whole TLV and so gains an
    // indented line.
    EXPECT_EQ(iso7816::describe_reply(Bytes{0x84, 0x01, 0x4A, 0x90, 0x00}),
              (std::vector<std::string>{"data 84 01 4A", "  84 (DF name): 4A \"J\"", "SW  90 00  success"}));
    EXPECT_EQ(iso7816::describe_reply(Bytes{0x00, 0x00, 0x62, 0x82}),
              (std::vector<std::string>{"data 00 00", "SW  62 82  end of memory reached before Le bytes"}));
    EXPECT_EQ(iso7816::describe_reply(Bytes{0x90}), std::vector<std::string>{"no status word"});
}

}  // namespace
