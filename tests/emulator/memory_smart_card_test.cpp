// The memory card as the framed link sees it: whole APDUs of every case, short and extended.
#include "emulator/card.h"
#include "emulator/memory_smart_card.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using emulator::Bytes;

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

// 16 bytes of memory, 00 to 0F.
emulator::Bytes sixteen_bytes() {
    Bytes memory;
    for (std::uint8_t i = 0; i < 16; ++i) memory.push_back(i);
    return memory;
}

TEST(MemorySmartCard, AnswersEachCaseWhole) {
    const std::pair<const char*, const char*> rows[] = {
        {"00 B0", "67 00"},                             // no header
        {"00 B0 00 00 04", "00 01 02 03 90 00"},        // case 2
        {"00 A4 00 0C", "90 00"},                       // case 1: sent with P3 = 00, which selects the master file
        {"00 B0 00 00 00 00 04", "00 01 02 03 90 00"},  // case 2E
        {"00 B0 00 0E 00 00 04", "0E 0F 62 82"},        // case 2E past the end
        {"00 B0 00 10 00 00 04", "6B 00"},              // case 2E at the end
        {"00 B0 00 00 00 00 04 00", "67 00"},           // a byte left over
        {"00 B0 00 00 00 04", "67 00"},                 // extended fields cut short
        {"00 D6 00 00 00 00 00", "67 00"},              // extended Lc 00 00
        {"00 D6 00 00 00 00 02 AA", "67 00"},           // data cut short
        {"00 D6 00 00 00 00 02 AA BB 00 00", "67 00"},  // case 4E: no Le on a write
        {"00 CA 00 00 00 00 04", "67 00"},              // no other extended command
        {"80 B0 00 00 00 00 04", "6E 00"},              // the class's own status word
        {"00 A4 00 0C 02 3F 00 00", "90 00"},           // case 4: Le left out for T=0
        {"00 A4 00 00 02 3F 00", "62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00"},  // 61 XX followed up
    };
    for (auto [command, reply] : rows) {
        emulator::Card card(sixteen_bytes());
        emulator::MemorySmartCard view(card, {0x3B, 0x00});
        EXPECT_EQ(hex::joined(view.transmit(h(command))), reply) << command;
    }
}

TEST(MemorySmartCard, AnExtendedWriteIsReadBack) {
    emulator::Card card(sixteen_bytes());
    emulator::MemorySmartCard view(card, {0x3B, 0x00});
    EXPECT_EQ(hex::joined(view.transmit(h("00 D6 00 02 00 00 02 AA BB"))), "90 00");
    EXPECT_EQ(hex::joined(view.transmit(h("00 B0 00 01 00 00 04"))), "01 AA BB 04 90 00");
}

}  // namespace
