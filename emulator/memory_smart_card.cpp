#include "emulator/memory_smart_card.h"

#include <algorithm>

namespace emulator {
namespace {

constexpr std::size_t kHeader = 4;
constexpr std::size_t kExtendedLengthStart = 5;  // after CLA INS P1 P2 and the 00 marker
constexpr std::size_t kLongestExtendedNe = 65536;
constexpr std::uint8_t kReadBinary = 0xB0;
constexpr std::uint8_t kUpdateBinary = 0xD6;
constexpr std::uint8_t kWriteBinary = 0xD0;
constexpr std::uint8_t kGetResponse = 0xC0;
constexpr std::uint8_t kBytesAvailable = 0x61;
constexpr std::uint8_t kWrongLe = 0x6C;
// A card that keeps announcing more data is cut off after this many GET RESPONSEs.
constexpr int kMostFollowUps = 300;

Bytes status(std::uint16_t sw) { return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)}; }

std::size_t two_bytes(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
}

}  // namespace

Bytes MemorySmartCard::transmit(std::span<const std::uint8_t> command) {
    if (command.size() < kHeader) return status(0x6700);
    const std::size_t size = command.size();
    // Extended lengths: a 00 where the short length would be, with more bytes behind it.
    if (size >= kHeader + 3 && command[4] == 0x00) return extended(command);
    if (size == kHeader) {  // case 1: T=0 sends it with P3 = 00
        Bytes t0(command.begin(), command.end());
        t0.push_back(0x00);
        return short_command(std::move(t0));
    }
    const std::size_t lc = command[4];
    if (size == kHeader + 2 + lc && lc > 0) {  // case 4: T=0 leaves Le out
        return short_command(Bytes(command.begin(), command.end() - 1));
    }
    return short_command(Bytes(command.begin(), command.end()));
}

Bytes MemorySmartCard::short_command(Bytes t0_command) {
    Bytes reply = card_.process(session_, t0_command);
    if (reply.size() == 2 && reply[0] == kWrongLe && t0_command.size() == kHeader + 1) {
        t0_command[4] = reply[1];
        reply = card_.process(session_, t0_command);
    }
    Bytes data;
    for (int follow_up = 0; follow_up < kMostFollowUps; ++follow_up) {
        if (reply.size() < 2 || reply[reply.size() - 2] != kBytesAvailable) break;
        data.insert(data.end(), reply.begin(), reply.end() - 2);
        const Bytes get_response{t0_command[0], kGetResponse, 0x00, 0x00, reply.back()};
        reply = card_.process(session_, get_response);
    }
    data.insert(data.end(), reply.begin(), reply.end());
    return data;
}

Bytes MemorySmartCard::extended(std::span<const std::uint8_t> command) {
    const std::size_t size = command.size();
    const std::size_t offset = static_cast<std::size_t>(command[2]) << 8 | command[3];
    if (command[0] != 0x00) return card_.process(session_, command);  // the class's own status word
    switch (command[1]) {
    case kReadBinary: {
        if (size != kExtendedLengthStart + 2) return status(0x6700);
        std::size_t ne = two_bytes(command, kExtendedLengthStart);
        if (ne == 0) ne = kLongestExtendedNe;
        if (offset >= card_.memory().size()) return status(0x6B00);
        Bytes data = card_.read_memory(offset, ne);
        const bool short_read = data.size() < ne;
        data.push_back(short_read ? 0x62 : 0x90);
        data.push_back(short_read ? 0x82 : 0x00);
        return data;
    }
    case kUpdateBinary:
    case kWriteBinary: {
        const std::size_t lc = two_bytes(command, kExtendedLengthStart);
        if (lc == 0 || size != kExtendedLengthStart + 2 + lc) return status(0x6700);
        return status(card_.write_memory(offset, command.subspan(kExtendedLengthStart + 2, lc)));
    }
    default: return status(0x6700);
    }
}

}  // namespace emulator
