#include "iso7816/ber_tlv_writer.h"

namespace iso7816 {
namespace {

constexpr std::size_t kMostShortLength = 0x7F;
constexpr std::uint8_t kLongForm = 0x80;  // with the count of length bytes that follow

// Big-endian bytes of value, as few as hold it (at least one).
std::size_t significant_bytes(std::uint64_t value) {
    std::size_t count = 1;
    while (count < sizeof(value) && (value >> (8 * count)) != 0) ++count;
    return count;
}

void append_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void append_tlv_tag(std::vector<std::uint8_t>& out, std::uint32_t tag) {
    append_big_endian(out, tag, significant_bytes(tag));
}

std::vector<std::uint8_t> tlv_tag_bytes(std::uint32_t tag) {
    std::vector<std::uint8_t> bytes;
    append_tlv_tag(bytes, tag);
    return bytes;
}

void append_tlv_length(std::vector<std::uint8_t>& out, std::size_t length) {
    if (length <= kMostShortLength) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    const std::size_t count = significant_bytes(length);
    out.push_back(static_cast<std::uint8_t>(kLongForm | count));
    append_big_endian(out, length, count);
}

void append_tlv(std::vector<std::uint8_t>& out, std::uint32_t tag, std::span<const std::uint8_t> value) {
    append_tlv_tag(out, tag);
    append_tlv_length(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<std::uint8_t> tlv(std::uint32_t tag, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out;
    append_tlv(out, tag, value);
    return out;
}

}  // namespace iso7816
