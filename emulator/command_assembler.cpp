#include "emulator/command_assembler.h"

namespace cardemu {

bool carries_data(std::uint8_t instruction) {
    return instruction == 0xA4 || instruction == 0xD6 || instruction == 0xD0;
}

void CommandAssembler::feed(std::span<const std::uint8_t> bytes) {
    buffered_.insert(buffered_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> CommandAssembler::next() {
    if (buffered_.size() < 5) return std::nullopt;
    if (carries_data(buffered_[1]) && buffered_.size() < 5 + std::size_t{buffered_[4]}) return std::nullopt;
    // Clients wait for each reply before they send again, so whatever came with the command
    // belongs to it (an Le byte, or junk): answering it apart would send a reply nobody awaits.
    return flush();
}

std::optional<Bytes> CommandAssembler::flush() {
    if (buffered_.empty()) return std::nullopt;
    Bytes command = std::move(buffered_);
    buffered_.clear();
    return command;
}

}  // namespace cardemu
