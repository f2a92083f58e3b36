#pragma once
// Which transmission protocols an ATR offers (ISO 7816-3 8.2): T=0 when it has no TD1,
// else every T its TDi bytes name. The framed link chooses among them.

#include <cstdint>
#include <span>

namespace pcsc {

struct OfferedProtocols {
    bool t0 = false;
    bool t1 = false;
    bool t1_first = false;  // T=1 is the first protocol named, the card's default
};

// An ATR cut short offers what its bytes so far name.
OfferedProtocols offered_protocols(std::span<const std::uint8_t> atr);

}  // namespace pcsc
