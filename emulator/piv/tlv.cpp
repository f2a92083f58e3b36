#include "emulator/piv/tlv.h"

namespace emulator::piv {
namespace {

constexpr std::uint8_t kMoreTagBytes = 0x1F;  // low five bits of a first tag byte
constexpr std::uint8_t kTagContinues = 0x80;  // set in every tag byte but the last
constexpr std::uint8_t kLongLength = 0x80;    // a first length byte giving the length's size
constexpr std::size_t kMostTagBytes = 3;
constexpr std::size_t kMostLengthBytes = 3;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }

    std::optional<std::uint32_t> tag() {
        if (done()) return std::nullopt;
        std::uint8_t first = bytes_[at_++];
        std::uint32_t tag = first;
        if ((first & kMoreTagBytes) != kMoreTagBytes) return tag;
        for (std::size_t count = 1; count < kMostTagBytes; ++count) {
            if (done()) return std::nullopt;
            const std::uint8_t next = bytes_[at_++];
            tag = tag << 8 | next;
            if ((next & kTagContinues) == 0) return tag;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> length() {
        if (done()) return std::nullopt;
        const std::uint8_t first = bytes_[at_++];
        if ((first & kLongLength) == 0) return first;
        const std::size_t count = first & 0x7Fu;
        if (count == 0 || count > kMostLengthBytes || bytes_.size() - at_ < count) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes_[at_++];
        return length;
    }

    std::optional<std::span<const std::uint8_t>> value(std::size_t length) {
        if (bytes_.size() - at_ < length) return std::nullopt;
        auto value = bytes_.subspan(at_, length);
        at_ += length;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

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

}  // namespace

std::optional<std::vector<Tlv>> parse_tlvs(std::span<const std::uint8_t> bytes) {
    std::vector<Tlv> items;
    Reader reader(bytes);
    while (!reader.done()) {
        auto tag = reader.tag();
        if (!tag) return std::nullopt;
        auto length = reader.length();
        if (!length) return std::nullopt;
        auto value = reader.value(*length);
        if (!value) return std::nullopt;
        items.push_back({*tag, *value});
    }
    return items;
}

std::optional<Tlv> parse_single_tlv(std::span<const std::uint8_t> bytes) {
    auto items = parse_tlvs(bytes);
    if (!items || items->size() != 1) return std::nullopt;
    return items->front();
}

const Tlv* find_tlv(const std::vector<Tlv>& items, std::uint32_t tag) {
    for (const Tlv& item : items) {
        if (item.tag == tag) return &item;
    }
    return nullptr;
}

Bytes tag_bytes(std::uint32_t tag) {
    Bytes bytes;
    if (tag > 0xFFFF) bytes.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF) bytes.push_back(static_cast<std::uint8_t>(tag >> 8));
    bytes.push_back(static_cast<std::uint8_t>(tag));
    return bytes;
}

void append_tlv(Bytes& out, std::uint32_t tag, std::span<const std::uint8_t> value) {
    const Bytes tag_part = tag_bytes(tag);
    out.insert(out.end(), tag_part.begin(), tag_part.end());
    append_length(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace emulator::piv
