#include "emulator/openpgp/tlv.h"

namespace emulator::openpgp {
namespace {

constexpr std::uint8_t kTagNumberMask = 0x1F;
constexpr std::uint8_t kMoreTagBytes = 0x80;
constexpr std::uint8_t kConstructedBit = 0x20;
constexpr std::size_t kMaximumTagBytes = 3;
constexpr std::uint8_t kLongLengthForm = 0x80;
constexpr std::size_t kMaximumLengthBytes = 3;

std::uint8_t leading_tag_byte(std::uint32_t tag) {
    while (tag > 0xFF) tag >>= 8;
    return static_cast<std::uint8_t>(tag);
}

}  // namespace

bool TlvElement::constructed() const { return (leading_tag_byte(tag) & kConstructedBit) != 0; }

std::optional<std::vector<TlvElement>> parse_tlv(std::span<const std::uint8_t> bytes) {
    std::vector<TlvElement> elements;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t tag = bytes[at++];
        if ((tag & kTagNumberMask) == kTagNumberMask) {
            std::size_t tag_bytes = 1;
            do {
                if (at == bytes.size() || ++tag_bytes > kMaximumTagBytes) return std::nullopt;
                tag = tag << 8 | bytes[at];
            } while ((bytes[at++] & kMoreTagBytes) != 0);
        }
        if (at == bytes.size()) return std::nullopt;
        std::size_t length = bytes[at++];
        if ((length & kLongLengthForm) != 0) {
            const std::size_t count = length & ~std::size_t{kLongLengthForm};
            if (count == 0 || count > kMaximumLengthBytes || bytes.size() - at < count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes[at++];
        }
        if (bytes.size() - at < length) return std::nullopt;
        elements.push_back({tag, bytes.subspan(at, length)});
        at += length;
    }
    return elements;
}

std::optional<TlvElement> find_tlv(const std::vector<TlvElement>& elements, std::uint32_t tag) {
    for (const auto& element : elements) {
        if (element.tag == tag) return element;
    }
    return std::nullopt;
}

void append_tag(Bytes& out, std::uint32_t tag) {
    if (tag > 0xFFFF) out.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
}

void append_length(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x83);
        out.push_back(static_cast<std::uint8_t>(length >> 16));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

void append_tlv(Bytes& out, std::uint32_t tag, std::span<const std::uint8_t> value) {
    append_tag(out, tag);
    append_length(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes tlv(std::uint32_t tag, std::span<const std::uint8_t> value) {
    Bytes out;
    append_tlv(out, tag, value);
    return out;
}

}  // namespace emulator::openpgp
