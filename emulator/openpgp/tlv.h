#pragma once
// BER-TLV as the OpenPGP application's data objects use it: tags of one to three bytes,
// lengths in the short form or with 81, 82 or 83 before them.

#include "emulator/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace emulator::openpgp {

struct TlvElement {
    std::uint32_t tag = 0;
    std::span<const std::uint8_t> value;
    bool constructed() const;
};

// The elements of one level, in order; nullopt when the bytes do not end where the last
// element does or a length runs past them.
std::optional<std::vector<TlvElement>> parse_tlv(std::span<const std::uint8_t> bytes);

// The first element of one level with the tag; nullopt when absent.
std::optional<TlvElement> find_tlv(const std::vector<TlvElement>& elements, std::uint32_t tag);

void append_tag(Bytes& out, std::uint32_t tag);
void append_length(Bytes& out, std::size_t length);
Bytes tlv(std::uint32_t tag, std::span<const std::uint8_t> value);
void append_tlv(Bytes& out, std::uint32_t tag, std::span<const std::uint8_t> value);

}  // namespace emulator::openpgp
