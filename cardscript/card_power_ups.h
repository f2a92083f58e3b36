#pragma once
// What a link that powers its card up tells of it: how many power-ups it has made and the
// last one's ATR. cardscript's capture writes an ATR record at each one (the framed link and
// PC/SC have an ATR to tell; the raw link and the reader protocol have none).

#include <cstdint>
#include <vector>

namespace cardscript {

struct CardPowerUps {
    unsigned count = 0;             // power-ups so far
    std::vector<std::uint8_t> atr;  // the last one's; empty when the card gave none
};

}  // namespace cardscript
