#include "emulator/memory_smart_card.h"

#include "iso7816/apdu.h"
#include "iso7816/instructions.h"
#include "iso7816/raw_link.h"
#include "iso7816/status_words.h"
#include "iso7816/t0.h"

#include <algorithm>
#include <optional>

namespace emulator {
namespace {

namespace ins = iso7816::ins;
namespace sw = iso7816::sw;

constexpr std::size_t kP3At = iso7816::kHeaderLength;  // after CLA INS P1 P2
// CLA INS P1 P2, the 00 marker and two length bytes: the shortest extended command.
constexpr std::size_t kShortestExtended = iso7816::kHeaderLength + 3;
constexpr std::uint8_t kCaseOneP3 = 0x00;           // T=0 sends a case 1 command with P3 = 00
constexpr std::uint8_t kInterindustryClass = 0x00;  // the memory card's extended commands
// A card that keeps announcing more data is cut off after this many GET RESPONSEs.
constexpr int kMostFollowUps = 300;

Bytes status(iso7816::StatusWord word) {
    const auto bytes = iso7816::status_bytes(word);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

Bytes MemorySmartCard::transmit(std::span<const std::uint8_t> command) {
    if (command.size() < iso7816::kHeaderLength) return status(sw::kWrongLength);
    // Extended lengths: a 00 where the short length would be, with two or more bytes behind it.
    if (command.size() >= kShortestExtended && command[kP3At] == 0x00) return extended(command);
    const auto apdu = iso7816::parse_apdu(command);
    const auto kind = apdu ? std::optional(apdu->kind) : std::nullopt;
    if (kind == iso7816::ApduCase::One) {
        Bytes t0(command.begin(), command.end());
        t0.push_back(kCaseOneP3);
        return short_command(std::move(t0));
    }
    if (kind == iso7816::ApduCase::FourShort)  // T=0 leaves Le out
        return short_command(Bytes(command.begin(), command.end() - 1));
    // Cases 2 and 3, and lengths that do not add up (the card answers those itself).
    return short_command(Bytes(command.begin(), command.end()));
}

Bytes MemorySmartCard::short_command(Bytes t0_command) {
    Bytes reply = card_.process(session_, t0_command);
    if (reply.size() == iso7816::raw_link::kStatusOnly && reply[0] == iso7816::t0::kSw1WrongLe &&
        t0_command.size() == iso7816::raw_link::kHeaderWithP3) {
        t0_command[kP3At] = reply[1];
        reply = card_.process(session_, t0_command);
    }
    Bytes data;
    for (int follow_up = 0; follow_up < kMostFollowUps; ++follow_up) {
        if (reply.size() < iso7816::raw_link::kStatusOnly || reply[reply.size() - 2] != iso7816::t0::kSw1BytesAvailable)
            break;
        data.insert(data.end(), reply.begin(), reply.end() - 2);
        const Bytes get_response{t0_command[0], ins::kGetResponse, 0x00, 0x00, reply.back()};
        reply = card_.process(session_, get_response);
    }
    data.insert(data.end(), reply.begin(), reply.end());
    return data;
}

Bytes MemorySmartCard::extended(std::span<const std::uint8_t> command) {
    const iso7816::Header header{command[0], command[1], command[2], command[3]};
    const std::size_t offset = static_cast<std::size_t>(header.p1) << 8 | header.p2;
    if (header.cla != kInterindustryClass) return card_.process(session_, command);  // the class's own status word
    const auto apdu = iso7816::parse_apdu(command);
    auto is_case = [&apdu](iso7816::ApduCase kind) { return apdu && apdu->kind == kind; };
    switch (header.ins) {
    case ins::kReadBinary: {
        if (!is_case(iso7816::ApduCase::TwoExtended)) return status(sw::kWrongLength);
        if (offset >= card_.memory().size()) return status(sw::kWrongParametersOffset);
        Bytes data = card_.read_memory(offset, apdu->ne);
        const bool short_read = data.size() < apdu->ne;
        const Bytes ending = status(short_read ? sw::kEndReachedBeforeLe : sw::kSuccess);
        data.insert(data.end(), ending.begin(), ending.end());
        return data;
    }
    case ins::kUpdateBinary:
    case ins::kWriteBinary:
        if (!is_case(iso7816::ApduCase::ThreeExtended)) return status(sw::kWrongLength);
        return status(card_.write_memory(offset, apdu->data));
    default: return status(sw::kWrongLength);
    }
}

}  // namespace emulator
