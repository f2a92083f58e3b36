#include "iso7816/ber_tlv_reader.h"

#include <string>

namespace iso7816 {
namespace {

constexpr std::uint8_t kConstructedBit = 0x20;
constexpr std::uint8_t kTagNumberMask = 0x1F;  // all ones: the number follows in more bytes
constexpr std::uint8_t kMoreTagBytes = 0x80;
constexpr std::uint8_t kLongForm = 0x80;
constexpr std::uint8_t kLengthCountMask = 0x7F;
constexpr unsigned kClassShift = 6;

struct Field {
    std::size_t value = 0;
    std::size_t length = 0;
};

std::uint8_t leading_tag_byte(const TlvElement& element) {
    return static_cast<std::uint8_t>(element.tag >> (8 * (element.tag_length - 1)));
}

}  // namespace

bool TlvElement::constructed() const { return (leading_tag_byte(*this) & kConstructedBit) != 0; }

TagClass TlvElement::tag_class() const { return static_cast<TagClass>(leading_tag_byte(*this) >> kClassShift); }

std::uint32_t TlvElement::tag_number() const {
    if (tag_length == 1) return tag & kTagNumberMask;
    std::uint32_t number = 0;
    for (std::size_t i = tag_length - 1; i-- > 0;) number = number << 7 | ((tag >> (8 * i)) & 0x7F);
    return number;
}

TlvReader::TlvReader(std::span<const std::uint8_t> level, TlvForm form, TlvPlace place)
    : level_(level), form_(form), place_(place) {}

platform::Result<TlvElement> TlvReader::next() {
    const std::size_t start = at_;
    // A fault ends the level: nothing after it can be told apart from the fault's bytes.
    auto fault = [&](const std::string& what) -> platform::Failure {
        at_ = level_.size();
        return {"at byte " + std::to_string(place_.offset + start) + ": " + what, {}};
    };
    const std::size_t end = level_.size();
    if (at_ == end) return fault("no element follows");

    Field tag{level_[at_], 1};
    if ((level_[at_] & kTagNumberMask) == kTagNumberMask) {
        for (;;) {
            if (at_ + tag.length >= end) return fault("the tag's further bytes are missing");
            if (tag.length == form_.most_tag_bytes)
                return fault("a tag of more than " + std::to_string(form_.most_tag_bytes) + " bytes");
            const std::uint8_t next = level_[at_ + tag.length];
            tag.value = tag.value << 8 | next;
            ++tag.length;
            if ((next & kMoreTagBytes) == 0) break;
        }
    }

    const std::size_t length_at = at_ + tag.length;
    if (length_at >= end) return fault("the length field is missing");
    const std::uint8_t first = level_[length_at];
    Field length{first, 1};
    if (first >= kLongForm) {
        const std::size_t count = first & kLengthCountMask;
        if (count == 0) return fault("indefinite length (80) is not allowed here");
        if (count > form_.most_length_bytes) return fault("a length field of " + std::to_string(1 + count) + " bytes");
        if (end - length_at - 1 < count) return fault("the length field runs past the end");
        length = {0, 1 + count};
        for (std::size_t i = 1; i <= count; ++i) length.value = length.value << 8 | level_[length_at + i];
    }

    TlvElement element;
    element.tag = static_cast<std::uint32_t>(tag.value);
    element.tag_length = tag.length;
    element.offset = place_.offset + start;
    element.header_length = tag.length + length.length;
    const std::size_t value_at = start + element.header_length;
    if (end - value_at < length.value)
        return fault("a value of " + std::to_string(length.value) + " bytes, but " + std::to_string(end - value_at) +
                     " follow" + (place_.inside_element ? " within the element holding it" : ""));
    element.value = level_.subspan(value_at, length.value);
    at_ = value_at + length.value;
    return element;
}

platform::Result<std::vector<TlvElement>> read_tlv_level(std::span<const std::uint8_t> level, TlvForm form) {
    std::vector<TlvElement> elements;
    TlvReader reader(level, form);
    while (!reader.done()) {
        auto element = reader.next();
        if (!element) return element.failure();
        elements.push_back(element.value());
    }
    return elements;
}

platform::Result<TlvElement> read_single_tlv(std::span<const std::uint8_t> bytes, TlvForm form) {
    if (bytes.empty()) return platform::Failure{"no element", {}};
    TlvReader reader(bytes, form);
    auto element = reader.next();
    if (element && !reader.done())
        return platform::Failure{"at byte " +
                                     std::to_string(element->offset + element->header_length + element->value.size()) +
                                     ": more after the one element",
                                 {}};
    return element;
}

const TlvElement* find_tlv(std::span<const TlvElement> elements, std::uint32_t tag) {
    for (const TlvElement& element : elements) {
        if (element.tag == tag) return &element;
    }
    return nullptr;
}

}  // namespace iso7816
