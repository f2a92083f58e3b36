#include "support.h"
#include "workbench/core/logo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

struct Dib {
    std::uint32_t header_size = 40;
    std::int32_t width = 3;
    std::int32_t height = 2;
    std::uint32_t bit_count = 24;
    std::uint32_t compression = 0;
    std::uint32_t used = 0;
    std::size_t table_bytes = 0;  // colour table written
    std::size_t row_bytes = 0;    // pixel bytes written
    long size_adjust = 0;         // added to the declared file size
    long cut = 0;                 // bytes removed from the end of the file
};

std::string bmp(const Dib& d) {
    Bytes block(d.header_size + d.table_bytes + d.row_bytes, 0x55);
    put32(block, 0, d.header_size);
    if (d.header_size == 12) {
        put16(block, 4, static_cast<std::uint32_t>(d.width));
        put16(block, 6, static_cast<std::uint32_t>(d.height));
        put16(block, 8, 1);
        put16(block, 10, d.bit_count);
    } else {
        put32(block, 4, static_cast<std::uint32_t>(d.width));
        put32(block, 8, static_cast<std::uint32_t>(d.height));
        put16(block, 12, 1);
        put16(block, 14, d.bit_count);
        if (d.header_size >= 20) put32(block, 16, d.compression);
        if (d.header_size >= 36) put32(block, 32, d.used);
    }
    Bytes file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(static_cast<long>(14 + block.size()) + d.size_adjust));
    file.insert(file.end(), block.begin(), block.end());
    file.resize(file.size() - static_cast<std::size_t>(d.cut));
    return std::string(file.begin(), file.end());
}

struct GoodCase {
    const char* name;
    Dib dib;
    std::uint16_t width, height;
    std::size_t bits;
};

class LogoAccepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(LogoAccepted, ReadsSizeAndFindsTheBits) {
    testsupport::TemporaryFolder dir{"wbcore"};
    workbench::Logo logo;
    ASSERT_TRUE(workbench::load_logo(dir.write("l.bmp", bmp(GetParam().dib)), logo));
    EXPECT_EQ(logo.width, GetParam().width);
    EXPECT_EQ(logo.height, GetParam().height);
    EXPECT_EQ(workbench::logo_bits(logo), GetParam().bits);
    EXPECT_EQ(logo.block.size(), GetParam().dib.header_size + GetParam().dib.table_bytes + GetParam().dib.row_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogoAccepted,
    ::testing::Values(
        // Core header: 16-bit sizes, 3-byte entries; 8 bpp rows of 2 pixels take 4 bytes.
        GoodCase{"Core8bpp", {12, 2, 2, 8, 0, 0, 256 * 3, 8}, 2, 2, 12 + 768},
        GoodCase{"Info24bppHasNoTable", {40, 3, 2, 24, 0, 0, 0, 24}, 3, 2, 40},
        GoodCase{"UsedColourCount16", {40, 5, 1, 8, 0, 16, 16 * 4, 8}, 5, 1, 40 + 64},
        GoodCase{"UsedCountZeroMeansFullTable", {40, 4, 1, 8, 0, 0, 256 * 4, 4}, 4, 1, 40 + 1024},
        GoodCase{"Size16Header", {16, 8, 1, 4, 0, 0, 16 * 4, 4}, 8, 1, 16 + 64},
        GoodCase{"OneBitRowsArePadded", {40, 33, 2, 1, 0, 0, 2 * 4, 16}, 33, 2, 48},
        // The frame takes the low halves of a long header's width and height.
        GoodCase{"WidthBeyond16BitsGivesItsLowHalf", {40, 0x10001, 2, 1, 0, 0, 2 * 4, 2 * 8196}, 1, 2, 48},
        GoodCase{"HeightBeyond16BitsGivesItsLowHalf", {40, 1, 0x10002, 1, 0, 0, 2 * 4, 0x10002 * 4}, 1, 2, 48},
        GoodCase{"ZeroWidthHasNoRows", {40, 0, 2, 24, 0, 0, 0, 0}, 0, 2, 40}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct BadCase {
    const char* name;
    std::string file;
};

Dib with(Dib d, void (*change)(Dib&)) {
    change(d);
    return d;
}

const Dib kGood{40, 3, 2, 24, 0, 0, 0, 24};

class LogoRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(LogoRefused, LeavesNoLogo) {
    testsupport::TemporaryFolder dir{"wbcore"};
    workbench::Logo logo;
    logo.block = {1, 2, 3};
    EXPECT_FALSE(workbench::load_logo(dir.write("l.bmp", GetParam().file), logo));
    EXPECT_FALSE(logo.loaded());
    EXPECT_EQ(logo.width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogoRefused,
    ::testing::Values(BadCase{"Empty", ""}, BadCase{"ShortFileHeader", bmp(kGood).substr(0, 13)},
                      BadCase{"NotBM", "XY" + bmp(kGood).substr(2)},
                      BadCase{"DeclaredSize14", std::string("BM\x0e\0\0\0", 6) + std::string(8, '\0')},
                      BadCase{"DeclaredBeyondFile", bmp(with(kGood, [](Dib& d) { d.size_adjust = 1; }))},
                      BadCase{"FileShorterThanBlock", bmp(with(kGood, [](Dib& d) { d.cut = 1; }))},
                      BadCase{"HeaderSize14", bmp(with(kGood, [](Dib& d) { d.header_size = 14; }))},
                      BadCase{"HeaderSize11", bmp(with(kGood, [](Dib& d) { d.header_size = 11; }))},
                      BadCase{"BlockTooSmallForHeader", bmp(with(kGood,
                                                                 [](Dib& d) {
                                                                     d.header_size = 40;
                                                                     d.row_bytes = 0;
                                                                     d.size_adjust = -30;
                                                                     d.cut = 30;
                                                                 }))},
                      BadCase{"RowsMissing", bmp(with(kGood, [](Dib& d) { d.row_bytes = 23; }))},
                      BadCase{"TableMissing", bmp(with(kGood,
                                                       [](Dib& d) {
                                                           d.bit_count = 8;
                                                           d.used = 16;
                                                           d.table_bytes = 60;
                                                           d.row_bytes = 8;
                                                       }))},
                      BadCase{"HugeUsedCount", bmp(with(kGood,
                                                        [](Dib& d) {
                                                            d.bit_count = 8;
                                                            d.used = 0xFFFFFFFF;
                                                            d.row_bytes = 8;
                                                        }))},
                      BadCase{"TopDown", bmp(with(kGood, [](Dib& d) { d.height = -2; }))},
                      BadCase{"Compressed", bmp(with(kGood, [](Dib& d) { d.compression = 3; }))},
                      BadCase{"OddBitCount", bmp(with(kGood, [](Dib& d) { d.bit_count = 7; }))},
                      BadCase{"NegativeWidth", bmp(with(kGood, [](Dib& d) { d.width = -3; }))},
                      // The most rows a header can declare, far beyond the block.
                      BadCase{"HugeRows", bmp(with(kGood,
                                                   [](Dib& d) {
                                                       d.width = 0x7FFFFFFF;
                                                       d.height = 0x7FFFFFFF;
                                                       d.bit_count = 32;
                                                   }))}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Logo, MissingFileIsRefused) {
    workbench::Logo logo;
    EXPECT_FALSE(workbench::load_logo("/nonexistent/smartlogo.bmp", logo));
}

}  // namespace

namespace {

Bytes block_of(std::initializer_list<std::pair<std::size_t, std::uint32_t>> words, std::size_t size) {
    Bytes block(size, 0);
    for (auto [at, value] : words) put32(block, at, value);
    return block;
}

// A block handed in without load_logo's checks: the offset is 0 rather than one past the
// block, and the header is never read beyond the block's end.
TEST(LogoBits, BlockThatDoesNotHoldItsHeaderOrTableHasNoOffset) {
    struct Case {
        const char* name;
        Bytes block;
    };
    const Case cases[] = {
        {"HeaderOfFiveBytes", block_of({{0, 5}}, 5)},
        {"HeaderBeyondBlock", block_of({{0, 40}}, 20)},
        {"TableBeyondBlock", block_of({{0, 40}, {12, 8u << 16}}, 40)},  // 8 bits: 256 entries
        {"UsedColoursBeyondBlock", block_of({{0, 40}, {12, 24u << 16}, {32, 1000}}, 60)},
    };
    for (const Case& c : cases) {
        workbench::Logo logo;
        logo.block = c.block;
        EXPECT_EQ(workbench::logo_bits(logo), 0u) << c.name;
    }
    workbench::Logo fits;
    fits.block = block_of({{0, 40}, {12, 1u << 16}}, 48);  // 1 bit: two 4-byte entries
    EXPECT_EQ(workbench::logo_bits(fits), 48u);
}

}  // namespace
