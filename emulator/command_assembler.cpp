#include "emulator/command_assembler.h"

namespace emulator {

bool carries_data(std::uint8_t instruction) {
    return instruction == 0xA4 || instruction == 0xD6 || instruction == 0xD0;
}

bool carries_data_for_any_card(std::uint8_t instruction) {
    switch (instruction) {
    case 0x0E:  // ERASE BINARY (an end offset)
    case 0x20:  // VERIFY
    case 0x21:  // VERIFY, BER-TLV data
    case 0x22:  // MANAGE SECURITY ENVIRONMENT
    case 0x24:  // CHANGE REFERENCE DATA
    case 0x2A:  // PERFORM SECURITY OPERATION
    case 0x2C:  // RESET RETRY COUNTER
    case 0x47:  // GENERATE ASYMMETRIC KEY PAIR
    case 0x86:  // GENERAL AUTHENTICATE
    case 0x87:  // GENERAL AUTHENTICATE, BER-TLV data
    case 0x88:  // INTERNAL AUTHENTICATE
    case 0x82:  // EXTERNAL AUTHENTICATE
    case 0xA2:  // SEARCH RECORD
    case 0xA4:  // SELECT
    case 0xCB:  // GET DATA, BER-TLV data
    case 0xD0:  // WRITE BINARY
    case 0xD2:  // WRITE RECORD
    case 0xD6:  // UPDATE BINARY
    case 0xDA:  // PUT DATA
    case 0xDB:  // PUT DATA, BER-TLV data
    case 0xDC:  // UPDATE RECORD
    case 0xE2:  // APPEND RECORD
        return true;
    default: return false;
    }
}

void CommandAssembler::feed(std::span<const std::uint8_t> bytes) {
    buffered_.insert(buffered_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> CommandAssembler::next() {
    if (buffered_.size() < 5) return std::nullopt;
    if (carries_data_(buffered_[1]) && buffered_.size() < 5 + std::size_t{buffered_[4]}) return std::nullopt;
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

}  // namespace emulator
