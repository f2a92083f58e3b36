#include "iso7816/apdu.h"
#include "iso7816/instructions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_data(Bytes head, std::size_t count, Bytes tail = {}) {
    head.insert(head.end(), count, 0x5A);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct WellFormed {
    const char* what;
    Bytes bytes;
    iso7816::ApduCase kind;
    std::size_t nc;
    std::size_t ne;
};

TEST(Apdu, ReadsEveryCaseWithItsLengths) {
    const WellFormed cases[] = {
        {"case 1", {0x00, 0xA4, 0x00, 0x00}, iso7816::ApduCase::One, 0, 0},
        {"case 2S", {0x00, 0xB0, 0x00, 0x00, 0x10}, iso7816::ApduCase::TwoShort, 0, 16},
        {"case 2S, Le 00", {0x00, 0xB0, 0x00, 0x00, 0x00}, iso7816::ApduCase::TwoShort, 0, 256},
        {"case 3S", {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}, iso7816::ApduCase::ThreeShort, 2, 0},
        {"case 3S, 255 bytes", with_data({0x00, 0xD6, 0x00, 0x00, 0xFF}, 255), iso7816::ApduCase::ThreeShort, 255, 0},
        {"case 4S", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00}, iso7816::ApduCase::FourShort, 2, 256},
        {"case 4S, Le 12", {0x00, 0xA4, 0x04, 0x00, 0x01, 0x4A, 0x12}, iso7816::ApduCase::FourShort, 1, 18},
        {"case 2E", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, iso7816::ApduCase::TwoExtended, 0, 256},
        {"case 2E, Le 0000", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}, iso7816::ApduCase::TwoExtended, 0, 65536},
        {"case 3E", with_data({0x00, 0xDB, 0x3F, 0xFF, 0x00, 0x01, 0x2C}, 300), iso7816::ApduCase::ThreeExtended, 300,
         0},
        {"case 4E", with_data({0x00, 0x2A, 0x9E, 0x9A, 0x00, 0x00, 0x03}, 3, {0x00, 0x00}),
         iso7816::ApduCase::FourExtended, 3, 65536},
        {"case 4E, Le 0102", with_data({0x00, 0x2A, 0x9E, 0x9A, 0x00, 0x00, 0x01}, 1, {0x01, 0x02}),
         iso7816::ApduCase::FourExtended, 1, 258},
    };
    for (const WellFormed& c : cases) {
        auto apdu = iso7816::parse_apdu(c.bytes);
        ASSERT_TRUE(apdu.ok()) << c.what << ": " << apdu.failure().message();
        EXPECT_EQ(apdu->kind, c.kind) << c.what;
        EXPECT_EQ(apdu->nc(), c.nc) << c.what;
        EXPECT_EQ(apdu->ne, c.ne) << c.what;
        EXPECT_EQ(apdu->has_le(), c.ne != 0) << c.what;
        EXPECT_EQ(apdu->header.ins, c.bytes[1]) << c.what;
        if (c.nc > 0) {
            EXPECT_EQ(apdu->data.data(), c.bytes.data() + (apdu->extended() ? 7 : 5)) << c.what;
        }
    }
}

TEST(Apdu, HeaderFieldsAndDataComeFromTheBytesInPlace) {
    const Bytes bytes{0x0C, 0xA4, 0x04, 0x0C, 0x02, 0xA0, 0x00};
    auto apdu = iso7816::parse_apdu(bytes);
    ASSERT_TRUE(apdu.ok());
    EXPECT_EQ(apdu->header.cla, 0x0C);
    EXPECT_EQ(apdu->header.ins, iso7816::ins::kSelect);
    EXPECT_EQ(apdu->header.p1, 0x04);
    EXPECT_EQ(apdu->header.p2, 0x0C);
    ASSERT_EQ(apdu->data.size(), 2u);
    EXPECT_EQ(apdu->data[0], 0xA0);
    EXPECT_EQ(iso7816::case_name(apdu->kind), "3S");
}

struct Malformed {
    const char* what;
    Bytes bytes;
    const char* reason;
};

TEST(Apdu, RefusesMalformedLengthsSayingWhy) {
    const Malformed cases[] = {
        {"empty", {}, "a command needs CLA INS P1 P2, 0 bytes given"},
        {"three bytes", {0x00, 0xA4, 0x00}, "a command needs CLA INS P1 P2, 3 bytes given"},
        {"Lc past the end",
         {0x00, 0xD6, 0x00, 0x00, 0x05, 0x01},
         "Lc announces 5 data bytes, which the command's 6 bytes do not match"},
        {"two bytes past Lc",
         {0x00, 0xD6, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03},
         "Lc announces 1 data bytes, which the command's 8 bytes do not match"},
        {"00 and one byte",
         {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01},
         "an extended length field needs two bytes after its 00"},
        {"extended Lc 0000 with data",
         {0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
         "an extended Lc of 00 00 announces no data"},
        {"extended Lc past the end", with_data({0x00, 0xD6, 0x00, 0x00, 0x00, 0x01, 0x00}, 255),
         "Lc announces 256 data bytes, which the command's 262 bytes do not match"},
        {"extended Le cut short", with_data({0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x02}, 2, {0x00}),
         "Lc announces 2 data bytes, which the command's 10 bytes do not match"},
    };
    for (const Malformed& c : cases) {
        auto apdu = iso7816::parse_apdu(c.bytes);
        ASSERT_FALSE(apdu.ok()) << c.what;
        EXPECT_EQ(apdu.failure().message(), c.reason) << c.what;
    }
}

TEST(Apdu, ShortNeCountsZeroAs256) {
    EXPECT_EQ(iso7816::short_ne(0x00), 256u);
    EXPECT_EQ(iso7816::short_ne(0x01), 1u);
    EXPECT_EQ(iso7816::short_ne(0xFF), 255u);
}

TEST(Instructions, NamesTheInterindustryOnesAndNothingElse) {
    EXPECT_EQ(iso7816::instruction_name(iso7816::ins::kSelect), "SELECT");
    EXPECT_EQ(iso7816::instruction_name(0xB0), "READ BINARY");
    EXPECT_EQ(iso7816::instruction_name(0xB1), "READ BINARY");
    EXPECT_EQ(iso7816::instruction_name(0xD6), "UPDATE BINARY");
    EXPECT_EQ(iso7816::instruction_name(0xC0), "GET RESPONSE");
    EXPECT_EQ(iso7816::instruction_name(0x20), "VERIFY");
    EXPECT_EQ(iso7816::instruction_name(0x47), "GENERATE ASYMMETRIC KEY PAIR");
    EXPECT_EQ(iso7816::instruction_name(0x50), "");
    EXPECT_EQ(iso7816::instruction_name(0xFF), "");
}

}  // namespace
