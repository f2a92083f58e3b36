#pragma once
// Finds where one command ends on the raw link, which has no framing.
//
// The rule: a command is all the bytes that have arrived once it is complete. It is complete
// with 5 bytes, except that an instruction known to carry data (SELECT, UPDATE BINARY, WRITE
// BINARY) with a non-zero P3 = Lc waits for its 5 + Lc bytes, however many pieces they come
// in. When the input goes quiet for the assembly timeout with a command still incomplete,
// the bytes received are the command as they stand (and are answered, mostly 67 00).

#include "emulator/bytes.h"
#include "iso7816/raw_link.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace emulator {

// The instructions whose P3 is Lc, the length of data that follows the header: for the memory
// card iso7816::raw_link::carries_data (SELECT, UPDATE BINARY and WRITE BINARY); for the
// platform's cards every ISO 7816-4 instruction (and the usual application ones) whose command
// has data, so that a platform card on the raw link gets VERIFY, UPDATE RECORD, PUT DATA and
// the like whole however they are cut in transit.
using iso7816::raw_link::carries_data;
bool carries_data_for_any_card(std::uint8_t instruction);

using DataInstructionRule = bool (*)(std::uint8_t instruction);

class CommandAssembler {
public:
    explicit CommandAssembler(DataInstructionRule carries_data = emulator::carries_data)
        : carries_data_(carries_data) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The next complete command, if the bytes received so far hold one.
    std::optional<Bytes> next();
    // After the assembly timeout: whatever is left, as one command (nullopt when nothing is).
    std::optional<Bytes> flush();
    bool empty() const { return buffered_.empty(); }

private:
    DataInstructionRule carries_data_;
    Bytes buffered_;
};

}  // namespace emulator
