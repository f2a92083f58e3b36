#pragma once
// The emulator's byte strings: commands, replies, the ATR, the card's memory.

#include <cstdint>
#include <vector>

namespace emulator {

using Bytes = std::vector<std::uint8_t>;

}  // namespace emulator
