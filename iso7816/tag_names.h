#pragma once
// Names of the BER-TLV data objects a card developer meets most: ISO 7816-4's file control
// information and interindustry objects, the OpenPGP card's and PIV's objects, and
// GlobalPlatform's common ones. The same tag means different things in different templates
// (80 is a file's size in an FCP, a witness in PIV's dynamic authentication template), so a
// name is looked up within the template that holds the object first.

#include <cstdint>
#include <optional>
#include <string_view>

namespace iso7816 {

// The name of tag inside the template tagged parent (nullopt at the top level): the name
// that template gives it, else the name the tag has anywhere; empty when neither is known.
std::string_view tag_name(std::uint32_t tag, std::optional<std::uint32_t> parent);

}  // namespace iso7816
