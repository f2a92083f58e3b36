#pragma once
// The answer to reset (ISO 7816-3 8.2): TS, T0, the groups of interface bytes TAi TBi TCi
// TDi, the historical bytes and TCK, read without guessing; and what they say (protocols,
// clock rate conversion Fi, baud rate adjustment Di, extra guard time N).

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace iso7816 {

enum class Convention { Direct, Inverse };

// Group i of interface bytes (i from 1): each byte is there when the byte announcing the
// group (T0 for group 1, TD(i-1) otherwise) has its bit set.
struct AtrGroup {
    std::optional<std::uint8_t> ta;
    std::optional<std::uint8_t> tb;
    std::optional<std::uint8_t> tc;
    std::optional<std::uint8_t> td;
};

struct Atr {
    Convention convention = Convention::Direct;
    std::uint8_t t0 = 0;
    std::vector<AtrGroup> groups;  // at least group 1, perhaps with no bytes
    std::vector<std::uint8_t> historical;
    std::optional<std::uint8_t> tck;
    std::uint8_t tck_expected = 0;  // the value that makes T0 .. TCK XOR to 00

    // T=0 when no TD1; otherwise the protocols TD1, TD2, ... name, once each, T=15 left out
    // (it announces global bytes, not a protocol).
    [[nodiscard]] std::vector<unsigned> protocols() const;
    // ISO 7816-3 wants TCK unless T=0 is the only protocol offered.
    [[nodiscard]] bool tck_required() const;
    [[nodiscard]] bool tck_correct() const { return tck && *tck == tck_expected; }
};

// Reads a whole ATR. Fails with "at byte N: ..." naming the first offending byte for an
// empty input, a TS other than 3B or 3F, interface or historical bytes that T0 or a TD
// announce but that are missing, a missing required TCK, and bytes left after TCK. A TCK
// present although only T=0 is offered is read as one (cards send it).
platform::Result<Atr> parse_atr(std::span<const std::uint8_t> bytes);

// Fi and fmax of TA1's high nibble, Di of its low one (ISO 7816-3 tables 7 and 8); 0 for a
// value the standard reserves. Without TA1 the defaults apply: Fi 372, Di 1, fmax 5 MHz.
struct ClockRates {
    unsigned fi = 372;
    double f_max_mhz = 5.0;
    unsigned di = 1;
};
ClockRates clock_rates(const Atr& atr);

}  // namespace iso7816
