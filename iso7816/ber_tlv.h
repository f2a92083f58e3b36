#pragma once
// BER-TLV data objects (ISO 7816-4 5.2, ISO/IEC 8825-1) read into a flat list in the order
// they appear, each with its depth: a tree as deep as the input nests, without recursion, so
// no input can exhaust the stack while it is read or freed.

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace iso7816 {

enum class TagClass { Universal, Application, ContextSpecific, Private };

struct TlvElement {
    std::uint32_t tag = 0;                // the tag's bytes as one number: 6F, 5F50, 5FC102, ...
    std::size_t tag_length = 1;           // bytes of the tag field (1 to 4)
    std::size_t offset = 0;               // of the tag's first byte in the input
    std::size_t header_length = 0;        // tag and length fields
    std::size_t depth = 0;                // 0 at the top level, one more inside each constructed element
    std::span<const std::uint8_t> value;  // points into the input

    [[nodiscard]] bool constructed() const;
    [[nodiscard]] TagClass tag_class() const;
    // The tag number within its class: the low 5 bits of a one-byte tag, the base-128 digits
    // of a longer one.
    [[nodiscard]] std::uint32_t tag_number() const;
};

// Reads bytes as a sequence of BER-TLV objects, descending into every constructed one.
// Fails with "at byte N: ...", N where the faulty element starts: a tag or length field
// cut short, a tag of more than 4 bytes, an indefinite length (80), a length of more than 4
// bytes, or a value running past the end of the input or of the element holding it. Padding
// is not skipped: a stray 00 reads as a tag. Nothing past bytes' end is ever read.
platform::Result<std::vector<TlvElement>> parse_ber_tlv(std::span<const std::uint8_t> bytes);

}  // namespace iso7816
