#pragma once
// BER-TLV as PIV data objects and dynamic authentication templates use it: tags of one to
// three bytes, definite lengths of up to three length bytes, one level at a time. Not
// iso7816's decoder, which reads into every tag marked constructed: the PIN and touch
// policies of a key generation template (AA, AB) are so marked and carry a bare byte.

#include "emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace emulator::piv {

struct Tlv {
    std::uint32_t tag = 0;  // the tag's bytes as a number: 0x7C, 0x7F49, 0x5FC105
    std::span<const std::uint8_t> value;
};

// The items that follow one another in these bytes; nullopt when any item is cut short or
// its tag or length cannot be read. The values refer into the given bytes.
std::optional<std::vector<Tlv>> parse_tlvs(std::span<const std::uint8_t> bytes);

// The one item these bytes hold, with nothing after it; nullopt otherwise.
std::optional<Tlv> parse_single_tlv(std::span<const std::uint8_t> bytes);

// The first item with this tag, if any.
const Tlv* find_tlv(const std::vector<Tlv>& items, std::uint32_t tag);

// Appends tag, length and value.
void append_tlv(Bytes& out, std::uint32_t tag, std::span<const std::uint8_t> value);

// The tag written as its bytes (one to three), for tags as parse_tlvs gives them.
Bytes tag_bytes(std::uint32_t tag);

}  // namespace emulator::piv
