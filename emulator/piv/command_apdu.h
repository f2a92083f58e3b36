#pragma once
// A command APDU read from its bytes (ISO 7816-4 cases 1 to 4, short and extended), the way
// the PIV card sees each command before it answers it.

#include "emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cardemu::piv {

struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::span<const std::uint8_t> data;
    // The most reply bytes the client takes (256 for a short Le of 00, 65536 for an extended
    // Le of 0000); nullopt when the command has no Le field.
    std::optional<std::size_t> expected;
    bool extended = false;
};

// The command held by these bytes; nullopt when they are not a well-formed APDU (shorter
// than a header, or lengths that disagree with the bytes given). The data refers into the
// given bytes.
std::optional<CommandApdu> parse_command(std::span<const std::uint8_t> bytes);

}  // namespace cardemu::piv
