#pragma once
// A command APDU read in place (ISO 7816-3 12.1, ISO 7816-4 5.1): the header, the case
// the length fields make, Nc data bytes and Ne, the most the reply may carry. Nothing is
// copied: the view's data points into the bytes it was read from, which must outlive it.

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace iso7816 {

// CLA INS P1 P2.
inline constexpr std::size_t kHeaderLength = 4;
// Ne of a short Le byte 00, and of an extended Le 00 00.
inline constexpr std::size_t kShortLeMaximum = 256;
inline constexpr std::size_t kExtendedLeMaximum = 65536;

// Case 1: no data, no Le. 2: Le only. 3: data only. 4: data and Le. S short, E extended
// (a 00 byte where the short length would be, then two-byte lengths).
enum class ApduCase { One, TwoShort, ThreeShort, FourShort, TwoExtended, ThreeExtended, FourExtended };

// "1", "2S", "3S", "4S", "2E", "3E", "4E".
std::string_view case_name(ApduCase kind);

struct Header {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
};

struct Apdu {
    Header header;
    ApduCase kind = ApduCase::One;
    std::span<const std::uint8_t> data;  // the Nc command data bytes; empty in cases 1 and 2
    std::size_t ne = 0;                  // 0 when there is no Le field (cases 1 and 3)

    [[nodiscard]] std::size_t nc() const { return data.size(); }
    [[nodiscard]] bool has_le() const;
    [[nodiscard]] bool extended() const;
};

// Reads bytes as one whole command APDU. Fails, saying why in the kit's words, for fewer than
// 4 bytes, an extended Lc of 00 00, and any length that does not match what Lc and Le
// announce (a byte missing or left over); it never reads past bytes' end.
platform::Result<Apdu> parse_apdu(std::span<const std::uint8_t> bytes);

// Ne of a short Le byte (or of P3 read as Le): the byte's value, 256 for 00.
std::size_t short_ne(std::uint8_t le);

}  // namespace iso7816
