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
    std::size_t length = buffered_.size();
    if (carries_data(buffered_[1]) && buffered_[4] != 0) {
        const std::size_t with_data = 5 + std::size_t{buffered_[4]};
        if (buffered_.size() < with_data) return std::nullopt;
        length = buffered_.size() == with_data + 1 ? with_data + 1 : with_data;
    }
    Bytes command(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(length));
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(length));
    return command;
}

std::optional<Bytes> CommandAssembler::flush() {
    if (buffered_.empty()) return std::nullopt;
    Bytes command = std::move(buffered_);
    buffered_.clear();
    return command;
}

}  // namespace cardemu
