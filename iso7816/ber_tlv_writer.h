#pragma once
// BER-TLV data objects written as the cards answer them: the tag's bytes as the reader gives
// the number (0x7F49 is 7F 49), and the shortest definite length (short, 81, 82, 83, 84).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace iso7816 {

// The tag's bytes, one to four, for a tag as TlvElement::tag holds it.
std::vector<std::uint8_t> tlv_tag_bytes(std::uint32_t tag);

void append_tlv_tag(std::vector<std::uint8_t>& out, std::uint32_t tag);
void append_tlv_length(std::vector<std::uint8_t>& out, std::size_t length);
// Appends tag, length and value.
void append_tlv(std::vector<std::uint8_t>& out, std::uint32_t tag, std::span<const std::uint8_t> value);
// One whole data object.
std::vector<std::uint8_t> tlv(std::uint32_t tag, std::span<const std::uint8_t> value);

}  // namespace iso7816
