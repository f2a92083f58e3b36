#include "pcsc/t0_command.h"

#include "iso7816/apdu.h"

#include <algorithm>

namespace pcsc {
namespace {

// A short Lc is never 00, so a 00 there with more bytes behind it opens extended length
// fields: such a command is refused as extended even when its lengths do not add up.
bool opens_extended_fields(std::span<const std::uint8_t> bytes) {
    return bytes.size() > iso7816::kHeaderLength + 1 && bytes[iso7816::kHeaderLength] == 0x00;
}

}  // namespace

T0Command to_t0_command(std::span<const std::uint8_t> bytes) {
    T0Command command;
    if (opens_extended_fields(bytes)) {
        command.shape = CommandShape::Extended;
        return command;
    }
    auto apdu = iso7816::parse_apdu(bytes);
    if (!apdu) return command;

    command.shape = CommandShape::Short;
    const std::size_t keep = apdu->kind == iso7816::ApduCase::FourShort ? bytes.size() - 1 : bytes.size();
    std::copy_n(bytes.begin(), keep, command.bytes.begin());
    // Case 1 travels with P3 = 00 (already zeroed).
    command.length = apdu->kind == iso7816::ApduCase::One ? iso7816::kHeaderLength + 1 : keep;
    return command;
}

}  // namespace pcsc
