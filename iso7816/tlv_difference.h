#pragma once
// Where two BER-TLV texts part: the first element, in reading order, whose tag, place or
// primitive value differs, for a check that tells what in a reply was not as expected.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace iso7816 {

// "84 (DF name) at byte 2: expected 4A 54, got 4A 55", "at byte 2: expected 84 (DF name)
// here, got tag 85", "85 at byte 9 expected, but the reply's data ends before it", "86 at
// byte 9 not expected" (offsets in received, except for the one missing there). Constructed elements are told apart by
// what they hold, not by their length. nullopt when either side is not whole BER-TLV, or when both read alike.
std::optional<std::string> first_tlv_difference(std::span<const std::uint8_t> expected,
                                                std::span<const std::uint8_t> received);

}  // namespace iso7816
