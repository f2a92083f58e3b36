#pragma once
// BER-TLV data objects (ISO 7816-4 5.2, ISO/IEC 8825-1) read into a flat list in the order
// they appear, each with its depth: a tree as deep as the input nests, without recursion, so
// no input can exhaust the stack while it is read or freed.

#include "iso7816/ber_tlv_reader.h"
#include "platform/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace iso7816 {

// Reads bytes as a sequence of BER-TLV objects in the widest form (kWidestTlvForm),
// descending into every constructed one. Fails as TlvReader::next does, N counted from the
// start of bytes; a value that runs past the element holding it is said to.
platform::Result<std::vector<TlvElement>> parse_ber_tlv(std::span<const std::uint8_t> bytes);

}  // namespace iso7816
