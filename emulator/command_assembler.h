#pragma once
// Finds where one command ends on the raw link, which has no framing.
//
// The rule: an instruction known to carry data (SELECT, UPDATE BINARY, WRITE BINARY) with a
// non-zero P3 = Lc is complete once its 5 + Lc bytes are in; a single byte right after them
// is taken as its Le, anything more is the start of the next command. Any other command is
// whatever has been received once at least 5 bytes are in. When the input goes quiet for the
// assembly timeout with a command still incomplete, the bytes received are the command as
// they stand (and are answered, usually 67 00).

#include "emulator/hex.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cardemu {

// True for the instructions whose P3 is Lc, the length of data that follows the header.
bool carries_data(std::uint8_t instruction);

class CommandAssembler {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next complete command, if the bytes received so far hold one.
    std::optional<Bytes> next();
    // After the assembly timeout: whatever is left, as one command (nullopt when nothing is).
    std::optional<Bytes> flush();
    bool empty() const { return buffered_.empty(); }

private:
    Bytes buffered_;
};

}  // namespace cardemu
