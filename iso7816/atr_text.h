#pragma once
// An ATR told byte by byte, the way cardtool prints it: one line per byte or field, each
// starting with the byte's name and value, then what it means.

#include "iso7816/atr.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace iso7816 {

// "TS  3B  direct convention", "TA1 13  Fi 372, Di 4 (93 clock cycles per ETU), fmax 5 MHz",
// ..., the historical bytes (see describe_historical_bytes, indented), "TCK D4  correct" and
// a last line "protocols T=0, T=1".
std::vector<std::string> describe_atr(const Atr& atr);

// The historical bytes: the category indicator, and for categories 00 and 80 the compact-TLV
// objects (country, issuer, card service data, initial access data, pre-issuing data, card
// capabilities, status indicator, AID), each named with its value and the bits it sets; a
// compact-TLV object running past the bytes' end is reported where it starts.
std::vector<std::string> describe_historical_bytes(std::span<const std::uint8_t> historical);

}  // namespace iso7816
