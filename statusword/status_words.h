#pragma once
// What a card's status word SW1 SW2 means, in the words of ISO 7816-4. One table for every
// program of the kit, so that the emulator's log, the workbench's trace and the script
// checks all name a status alike.

#include <cstdint>
#include <span>
#include <string>

namespace statusword {

// "success", "wrong length", "2 response bytes waiting", ...; "unknown status" for a
// value the standard gives no meaning (proprietary 9X XX values among them).
std::string status_meaning(std::uint8_t sw1, std::uint8_t sw2);

// The meaning of the last two bytes of a reply; "no status word" when it has fewer.
std::string reply_meaning(std::span<const std::uint8_t> reply);

}  // namespace statusword
