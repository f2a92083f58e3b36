#pragma once
// BER-TLV elements told as an indented tree, one line each, the way cardtool and the
// workbench's Decode dialog show them.

#include "iso7816/ber_tlv.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace iso7816 {

// "6F (file control information (FCI)), 26 bytes" for a constructed element; for a primitive
// one its value in hex, and as "text" when every byte is printable ASCII. Two spaces of
// indent per depth.
std::string describe_element(const TlvElement& element, std::optional<std::uint32_t> parent);

// One line per element, in order.
std::vector<std::string> describe_tlv(const std::vector<TlvElement>& elements);

// The tag of the template holding each element (nullopt at the top level), index by index.
std::vector<std::optional<std::uint32_t>> parent_tags(const std::vector<TlvElement>& elements);

// "6F" or "5FC102": the tag's bytes in hex.
std::string tag_text(const TlvElement& element);

}  // namespace iso7816
