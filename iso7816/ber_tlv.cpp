#include "iso7816/ber_tlv.h"

#include <string>

namespace iso7816 {
namespace {

constexpr std::uint8_t kConstructedBit = 0x20;
constexpr std::uint8_t kTagNumberMask = 0x1F;  // all ones: the number follows in more bytes
constexpr std::uint8_t kMoreTagBytes = 0x80;
constexpr std::uint8_t kLongForm = 0x80;
constexpr std::size_t kMostTagBytes = 4;
constexpr std::size_t kMostLengthBytes = 4;

platform::Failure at_byte(std::size_t offset, const std::string& what) {
    return {"at byte " + std::to_string(offset) + ": " + what, {}};
}

struct Field {
    std::size_t value = 0;
    std::size_t length = 0;
};

platform::Result<Field> read_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) {
    Field tag{bytes[at], 1};
    if ((bytes[at] & kTagNumberMask) != kTagNumberMask) return tag;
    for (;;) {
        if (at + tag.length >= end) return at_byte(at, "the tag's further bytes are missing");
        if (tag.length == kMostTagBytes) return at_byte(at, "a tag of more than 4 bytes");
        const std::uint8_t next = bytes[at + tag.length];
        tag.value = tag.value << 8 | next;
        ++tag.length;
        if ((next & kMoreTagBytes) == 0) return tag;
    }
}

// element: where the element whose length this is starts, the offset every fault is told at.
platform::Result<Field> read_length(std::span<const std::uint8_t> bytes, std::size_t element, std::size_t at,
                                    std::size_t end) {
    if (at >= end) return at_byte(element, "the length field is missing");
    const std::uint8_t first = bytes[at];
    if (first < kLongForm) return Field{first, 1};
    const auto count = static_cast<std::size_t>(first & ~kLongForm & 0xFF);
    if (count == 0) return at_byte(element, "indefinite length (80) is not allowed here");
    if (count > kMostLengthBytes) return at_byte(element, "a length field of " + std::to_string(1 + count) + " bytes");
    if (end - at - 1 < count) return at_byte(element, "the length field runs past the end");
    Field length{0, 1 + count};
    for (std::size_t i = 1; i <= count; ++i) length.value = length.value << 8 | bytes[at + i];
    return length;
}

}  // namespace

bool TlvElement::constructed() const {
    const auto first = static_cast<std::uint8_t>(tag >> (8 * (tag_length - 1)));
    return (first & kConstructedBit) != 0;
}

TagClass TlvElement::tag_class() const {
    const auto first = static_cast<std::uint8_t>(tag >> (8 * (tag_length - 1)));
    return static_cast<TagClass>(first >> 6);
}

std::uint32_t TlvElement::tag_number() const {
    if (tag_length == 1) return tag & kTagNumberMask;
    std::uint32_t number = 0;
    for (std::size_t i = tag_length - 1; i-- > 0;) number = number << 7 | ((tag >> (8 * i)) & 0x7F);
    return number;
}

platform::Result<std::vector<TlvElement>> parse_ber_tlv(std::span<const std::uint8_t> bytes) {
    std::vector<TlvElement> elements;
    // The ends of the constructed elements being read, innermost last.
    std::vector<std::size_t> ends{bytes.size()};
    std::size_t at = 0;
    while (!ends.empty()) {
        if (at == ends.back()) {
            ends.pop_back();
            continue;
        }
        const std::size_t end = ends.back();
        auto tag = read_tag(bytes, at, end);
        if (!tag) return tag.failure();
        auto length = read_length(bytes, at, at + tag->length, end);
        if (!length) return length.failure();
        TlvElement element;
        element.tag = static_cast<std::uint32_t>(tag->value);
        element.tag_length = tag->length;
        element.offset = at;
        element.header_length = tag->length + length->length;
        element.depth = ends.size() - 1;
        const std::size_t value_at = at + element.header_length;
        if (end - value_at < length->value)
            return at_byte(at, "a value of " + std::to_string(length->value) + " bytes, but " +
                                   std::to_string(end - value_at) + " follow" +
                                   (ends.size() > 1 ? " within the element holding it" : ""));
        element.value = bytes.subspan(value_at, length->value);
        elements.push_back(element);
        if (element.constructed()) {
            ends.push_back(value_at + length->value);
            at = value_at;
        } else {
            at = value_at + length->value;
        }
    }
    return elements;
}

}  // namespace iso7816
