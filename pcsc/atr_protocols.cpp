#include "pcsc/atr_protocols.h"

#include <bit>

namespace pcsc {
namespace {

constexpr std::uint8_t kTdPresent = 0x80;
constexpr std::uint8_t kInterfaceBytesPresent = 0xF0;  // TA, TB, TC, TD bits of T0 or TDi
constexpr std::uint8_t kProtocolBits = 0x0F;

}  // namespace

OfferedProtocols offered_protocols(std::span<const std::uint8_t> atr) {
    OfferedProtocols offered;
    if (atr.size() < 2) return offered;
    std::size_t at = 1;  // T0
    bool named_any = false;
    while (at < atr.size()) {
        const std::uint8_t indicator = atr[at];
        if (at > 1) {  // a TDi: its low nibble names a protocol
            const unsigned protocol = indicator & kProtocolBits;
            if (protocol == 0) offered.t0 = true;
            if (protocol == 1) {
                offered.t1 = true;
                if (!named_any) offered.t1_first = true;
            }
            named_any = true;
        }
        if ((indicator & kTdPresent) == 0) break;
        // The next TD follows the TA, TB and TC this indicator announces.
        at += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(indicator & kInterfaceBytesPresent)));
    }
    if (!named_any) offered.t0 = true;
    return offered;
}

}  // namespace pcsc
