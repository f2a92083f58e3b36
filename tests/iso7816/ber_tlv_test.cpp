/*
 * Checks the nested BER-TLV parser, the text made from its result and the names given to tags.
 * parse_ber_tlv returns one flat list in input order, with a parent before its children and the
 * nesting kept as a depth. describe_tlv turns that list into indented lines, while tag_name
 * chooses a name from a tag and the tag of the template around it. Faulty input must give an error
 * that names the element at fault.
 */
#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"
#include "iso7816/tag_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The FCP the kit's memory card answers SELECT 0001 with, in an FCI with a proprietary part.
const Bytes kFci{0x6F, 0x16, 0x62, 0x0E, 0x80, 0x02, 0x10, 0x00, 0x82, 0x01, 0x01, 0x83,
                 0x02, 0x00, 0x01, 0x8A, 0x01, 0x05, 0xA5, 0x04, 0x5F, 0x50, 0x01, 0x41};

TEST(BerTlv, ReadsNestedElementsInOrderWithTheirDepth) {
    auto elements = iso7816::parse_ber_tlv(kFci);
    ASSERT_TRUE(elements.ok()) << elements.failure().message();
    // Tags and depths run in parallel. The 14 value bytes of 62 end at byte 17, so A5 at byte 18
    // falls back to depth 1 as its sibling.
    const std::vector<std::uint32_t> tags{0x6F, 0x62, 0x80, 0x82, 0x83, 0x8A, 0xA5, 0x5F50};
    const std::vector<std::size_t> depths{0, 1, 2, 2, 2, 2, 1, 2};
    // Equal sizes must hold before the loop indexes the list.
    ASSERT_EQ(elements->size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(elements.value()[i].tag, tags[i]) << i;
        EXPECT_EQ(elements.value()[i].depth, depths[i]) << i;
    }
    const iso7816::TlvElement& url = elements->back();
    EXPECT_EQ(url.tag_length, 2u);
    // Offsets count from the start of the whole input, not of the parent: A5 starts at 18 and has
    // a two-byte header, so its child is at 20.
    EXPECT_EQ(url.offset, 20u);
    EXPECT_EQ(url.header_length, 3u);
    // The top two bits of 5F are 01, the application class; bit 20 is clear, so the element is
    // primitive, and the number 50 comes from the second byte. A5 has bit 20 set and is
    // constructed.
    EXPECT_EQ(url.tag_class(), iso7816::TagClass::Application);
    EXPECT_EQ(url.tag_number(), 0x50u);
    EXPECT_FALSE(url.constructed());
    EXPECT_TRUE(elements.value()[6].constructed());
}

TEST(BerTlv, DescribesElementsWithNamesFromTheirTemplate) {
    auto elements = iso7816::parse_ber_tlv(kFci);
    ASSERT_TRUE(elements.ok());
    // Each depth adds two spaces. Constructed elements show their size, because their children
    // follow on lines of their own, and primitive ones show their bytes.
    EXPECT_EQ(iso7816::describe_tlv(elements.value()), (std::vector<std::string>{
                                                           "6F (file control information (FCI)), 22 bytes",
                                                           "  62 (file control parameters (FCP)), 14 bytes",
                                                           "    80 (number of data bytes in the file): 10 00",
                                                           "    82 (file descriptor): 01",
                                                           "    83 (file identifier): 00 01",
                                                           "    8A (life cycle status): 05",
                                                           "  A5 (proprietary information), 4 bytes",
                                                           "    5F50 (uniform resource locator (URL)): 41 \"A\"",
                                                       }));
    // The same tag in another template, and a tag nobody names.
    EXPECT_EQ(iso7816::tag_name(0x80, 0x7C), "witness");
    // The second argument is the enclosing template: 81 is the modulus only inside 7F49.
    EXPECT_EQ(iso7816::tag_name(0x81, 0x7F49), "modulus");
    EXPECT_EQ(iso7816::tag_name(0x4F, 0x61), "application identifier (AID)");
    EXPECT_EQ(iso7816::tag_name(0x9F7F, std::nullopt), "card production life cycle data (CPLC)");
    // Tag 80 has no meaning of its own outside a template, so the name is empty.
    EXPECT_EQ(iso7816::tag_name(0x80, std::nullopt), "");
}

TEST(BerTlv, LongLengthsMultiByteTagsAndDeepNesting) {
    // The length bytes 01 00 give 256; the header is one tag byte plus 82 01 00, four in all.
    Bytes long_form{0x53, 0x82, 0x01, 0x00};
    long_form.insert(long_form.end(), 256, 0xAB);
    auto object = iso7816::parse_ber_tlv(long_form);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object.value()[0].value.size(), 256u);
    EXPECT_EQ(object.value()[0].header_length, 4u);

    auto three_bytes = iso7816::parse_ber_tlv(Bytes{0x5F, 0xC1, 0x02, 0x00});
    ASSERT_TRUE(three_bytes.ok());
    EXPECT_EQ(three_bytes.value()[0].tag, 0x5FC102u);
    // Each further tag byte gives seven bits: C1 without its top bit is 41, shifted left by 7 and
    // joined with 02.
    EXPECT_EQ(three_bytes.value()[0].tag_number(), (0x41u << 7) | 0x02u);

    // 10000 nested constructed elements, each holding the next: no recursion to run out of.
    constexpr std::size_t kDepth = 10000;
    Bytes nested;
    for (std::size_t i = 0; i < kDepth; ++i) {
        nested.push_back(0x30);
        nested.push_back(0x80 | 3);
        // Every element has a five-byte header and holds all later ones, so the outermost value
        // has 9999 * 5 = 49995 bytes and the innermost none. These sizes fit the three length
        // bytes written below.
        const std::size_t inner = (kDepth - 1 - i) * 5;
        nested.push_back(static_cast<std::uint8_t>(inner >> 16));
        nested.push_back(static_cast<std::uint8_t>(inner >> 8));
        nested.push_back(static_cast<std::uint8_t>(inner));
    }
    auto deep = iso7816::parse_ber_tlv(nested);
    ASSERT_TRUE(deep.ok()) << deep.failure().message();
    // The deepest element comes last in the list, and depth starts at 0.
    EXPECT_EQ(deep->back().depth, kDepth - 1);
}

struct Malformed {
    const char* what;
    Bytes bytes;
    const char* reason;
};

TEST(BerTlv, MalformedInputIsReportedWhereTheFaultStarts) {
    // This parser takes tags of up to four bytes and length fields of up to five. In the child
    // case, 6F allows three bytes, so 84 02 has only one byte left for its value even though
    // another follows in the input. In the garbage case, the byte 01 at 3 is read as a new tag, so
    // its length is what is missing. The length FFFFFFFF must be compared without wrapping round.
    const Malformed cases[] = {
        {"tag cut short", {0x5F}, "at byte 0: the tag's further bytes are missing"},
        {"tag of five bytes", {0x5F, 0x81, 0x81, 0x81, 0x01, 0x00}, "at byte 0: a tag of more than 4 bytes"},
        {"no length", {0x84}, "at byte 0: the length field is missing"},
        {"indefinite length",
         {0x6F, 0x80, 0x84, 0x00, 0x00, 0x00},
         "at byte 0: indefinite length (80) is not allowed here"},
        {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 0}, "at byte 0: a length field of 6 bytes"},
        {"length bytes cut", {0x04, 0x82, 0x01}, "at byte 0: the length field runs past the end"},
        {"value past the end", {0x84, 0x05, 0x4A, 0x54}, "at byte 0: a value of 5 bytes, but 2 follow"},
        {"child past its parent",
         {0x6F, 0x03, 0x84, 0x02, 0x4A, 0x54},
         "at byte 2: a value of 2 bytes, but 1 follow within the element holding it"},
        {"garbage after a whole element", {0x84, 0x01, 0x4A, 0x01}, "at byte 3: the length field is missing"},
        {"huge length",
         {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         "at byte 0: a value of 4294967295 bytes, but 1 follow"},
    };
    for (const Malformed& c : cases) {
        auto elements = iso7816::parse_ber_tlv(c.bytes);
        ASSERT_FALSE(elements.ok()) << c.what;
        EXPECT_EQ(elements.failure().message(), c.reason) << c.what;
    }
}

}  // namespace
