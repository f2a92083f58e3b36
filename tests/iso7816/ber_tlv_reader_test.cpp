// The one-level BER-TLV reader the cards read their data objects with, and the writer they
// answer with.

#include "hex/pairs.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns spaced hex text into bytes. Empty text must parse too, since the cases use it for empty
// input; text that doesn't parse is recorded as a failure and stands for no bytes.
Bytes h(std::string_view text) {
    auto bytes = hex::parse_separated_pairs(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(Bytes{});
}

// A null reason means the level must read and give exactly these tags in order; otherwise reason
// is the whole error message and tags is not looked at.
struct LevelCase {
    const char* what;
    const char* bytes;
    std::vector<std::uint32_t> tags;  // when the level reads
    const char* reason;               // when it does not
};

TEST(TlvReader, ReadsOneLevelOrSaysWhereItBreaks) {
    // A first tag byte whose low five bits are all set continues, and each further byte with its
    // top bit set is followed by another: 5F C1 05 ends at the third byte, while 5F C1 85 would
    // need a fourth and is refused. The reported size of a length field includes its first byte,
    // so 84 with its four bytes counts as 5. Errors name the start of the faulty element, as in 7C
    // 00 7C 02 00, where the second one starts at byte 2.
    const LevelCase cases[] = {
        {"empty", "", {}, nullptr},
        {"one", "5B 02 41 42", {0x5B}, nullptr},
        {"two-byte tag", "7F 49 03 86 01 04", {0x7F49}, nullptr},
        {"three-byte tag", "5F C1 05 81 01 AA", {0x5FC105}, nullptr},
        {"length 81", "C1 81 01 01", {0xC1}, nullptr},
        {"length 82, then another", "C1 82 00 01 01 5B 00", {0xC1, 0x5B}, nullptr},
        {"length 83", "53 83 00 00 01 FF", {0x53}, nullptr},
        {"empty values", "7C 00 FE 00", {0x7C, 0xFE}, nullptr},
        // Marked constructed, holding a bare byte: a level reader never looks inside.
        {"PIN and touch policies", "80 01 11 AA 01 03 AB 01 01", {0x80, 0xAA, 0xAB}, nullptr},
        {"tag cut short", "7F", {}, "at byte 0: the tag's further bytes are missing"},
        {"three-byte tag cut", "5F C1", {}, "at byte 0: the tag's further bytes are missing"},
        {"four-byte tag", "7F FF FF 01 00", {}, "at byte 0: a tag of more than 3 bytes"},
        {"tag without length", "5B", {}, "at byte 0: the length field is missing"},
        {"indefinite length", "5B 80 41", {}, "at byte 0: indefinite length (80) is not allowed here"},
        {"length 84", "5B 84 00 00 00 01 41", {}, "at byte 0: a length field of 5 bytes"},
        {"length bytes cut", "7C 81", {}, "at byte 0: the length field runs past the end"},
        {"length 82 cut", "7C 82 01", {}, "at byte 0: the length field runs past the end"},
        {"value past the end", "5B 05 41", {}, "at byte 0: a value of 5 bytes, but 1 follow"},
        {"tag running on", "5F C1 85 80 00", {}, "at byte 0: a tag of more than 3 bytes"},
        {"second element broken", "7C 00 7C 02 00", {}, "at byte 2: a value of 2 bytes, but 1 follow"},
        {"overlong 83", "53 83 FF FF FF 00", {}, "at byte 0: a value of 16777215 bytes, but 1 follow"},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = h(c.bytes);
        // The elements point into bytes, so that vector must outlive the level.
        auto level = iso7816::read_tlv_level(bytes);
        if (c.reason) {
            // Asserting first keeps failure() from being asked of a level that was read.
            ASSERT_FALSE(level);
            EXPECT_EQ(level.failure().message(), c.reason);
            continue;
        }
        ASSERT_TRUE(level) << level.failure().message();
        std::vector<std::uint32_t> tags;
        for (const iso7816::TlvElement& element : level.value()) {
            // Comparing addresses, not contents, proves that the value is a view of the input and
            // not a copy.
            tags.push_back(element.tag);
            // Every value lies inside the input, right after its header.
            EXPECT_EQ(element.value.data(), bytes.data() + element.offset + element.header_length);
        }
        EXPECT_EQ(tags, c.tags);
    }
}

TEST(TlvReader, GivesValuesInPlaceAndFindsOneElement) {
    // 7C 00 fills bytes 0 and 1, so the next element starts at 2. Its header is three tag bytes
    // plus 81 01, five in all; 7F 49 82 00 01 also makes five, with two tag bytes and three length
    // bytes.
    const Bytes bytes = h("7C 00 5F C1 05 81 01 AA 7F 49 82 00 01 BB");
    auto level = iso7816::read_tlv_level(bytes);
    ASSERT_TRUE(level);
    // The pointer refers to an element held by level, and is null when no element has the tag.
    const iso7816::TlvElement* object = iso7816::find_tlv(level.value(), 0x5FC105);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->offset, 2u);
    EXPECT_EQ(object->tag_length, 3u);
    EXPECT_EQ(object->header_length, 5u);
    EXPECT_EQ(Bytes(object->value.begin(), object->value.end()), h("AA"));
    EXPECT_EQ(iso7816::find_tlv(level.value(), 0x7F49)->header_length, 5u);
    EXPECT_EQ(iso7816::find_tlv(level.value(), 0x53), nullptr);

    // The input is a temporary that is gone after this statement, so only the tag may be checked
    // afterwards, not the value that points into it.
    auto single = iso7816::read_single_tlv(h("7C 02 81 00"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->tag, 0x7Cu);
    EXPECT_EQ(iso7816::read_single_tlv(h("")).failure().message(), "no element");
    // Anything after the first element is an error, reported where the extra bytes start.
    EXPECT_EQ(iso7816::read_single_tlv(h("7C 00 7C 00")).failure().message(), "at byte 2: more after the one element");
    EXPECT_EQ(iso7816::read_single_tlv(h("7C 01")).failure().message(), "at byte 0: a value of 1 bytes, but 0 follow");
}

TEST(TlvReader, TellsOffsetsWithinTheWholeInputAndStopsAfterAFault) {
    const Bytes bytes = h("84 03 4A 01 41");
    const std::span<const std::uint8_t> inner = std::span(bytes).subspan(2);
    // The 10 is a base added to each reported offset, letting a reader of an inner value report
    // places in the whole input. It is taken as given: the span really starts at 2 here, yet the
    // first element reports 10.
    iso7816::TlvReader reader(inner, iso7816::kWidestTlvForm, {10, true});
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, 10u);
    EXPECT_EQ(first->tag, 0x4Au);
    EXPECT_TRUE(reader.done());

    const Bytes cut = h("84 05 4A");
    // With the flag set, the message says that the space ran out within an enclosing element; the
    // offset is the base 7 plus 0.
    iso7816::TlvReader inside(cut, iso7816::kWidestTlvForm, {7, true});
    EXPECT_EQ(inside.next().failure().message(),
              "at byte 7: a value of 5 bytes, but 1 follow within the element holding it");
    // A fault also ends the reading, so a loop that runs until done() stops after it.
    EXPECT_TRUE(inside.done());
}

TEST(TlvWriter, WritesTheTagBytesAndTheShortestLength) {
    EXPECT_EQ(iso7816::tlv(0x5B, Bytes(2, 0x41)), h("5B 02 41 41"));
    EXPECT_EQ(iso7816::tlv(0x7C, Bytes{}), h("7C 00"));
    // The lengths sit around the points where the field grows: 7F fits in one byte, 80 needs 81 in
    // front, 100 needs 82 and 10000 needs 83. The decimal 300 is 012C, written 82 01 2C.
    const struct {
        std::uint32_t tag;
        std::size_t length;
        const char* header;
    } headers[] = {
        {0x53, 0x7F, "53 7F"},
        {0x7F21, 0x80, "7F 21 81 80"},
        {0x5F48, 0x100, "5F 48 82 01 00"},
        {0x5FC105, 300, "5F C1 05 82 01 2C"},
        {0x53, 0x10000, "53 83 01 00 00"},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.header);
        const Bytes written = iso7816::tlv(c.tag, Bytes(c.length, 0x11));
        const Bytes header = h(c.header);
        // The size must be right before the header is cut out by iterators below.
        ASSERT_EQ(written.size(), header.size() + c.length);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
        // What is written reads back as one element holding the value.
        auto read = iso7816::read_single_tlv(written);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->tag, c.tag);
        EXPECT_EQ(read->value.size(), c.length);
    }
    // The tag number holds the tag bytes in order, highest first, so 5FC105 gives three bytes with
    // no leading zero.
    EXPECT_EQ(iso7816::tlv_tag_bytes(0x5FC105), h("5F C1 05"));
}

}  // namespace
