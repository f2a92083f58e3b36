#pragma once
// Card names for an ATR from the list pcsc-tools installs: read at run time from the
// system's copy, so the kit ships no list of its own and names what the system knows.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace iso7816 {

// Where pcsc-tools installs the list.
inline constexpr const char* kSmartcardList = "/usr/share/pcsc/smartcard_list.txt";

// The names the list gives every entry whose pattern matches the ATR (its lines of text, in
// the list's order, each without its leading tab). Empty when the file cannot be read or
// nothing matches; a pattern that is no valid regular expression is passed over.
std::vector<std::string> card_names(std::span<const std::uint8_t> atr, const std::string& list_path = kSmartcardList);

}  // namespace iso7816
