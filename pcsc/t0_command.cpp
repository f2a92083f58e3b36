#include "pcsc/t0_command.h"

#include <algorithm>

namespace pcsc {
namespace {

constexpr std::size_t kHeaderLength = 4;  // CLA INS P1 P2
constexpr std::size_t kP3Position = 4;

}  // namespace

T0Command to_t0_command(std::span<const std::uint8_t> apdu) {
    T0Command command;
    if (apdu.size() < kHeaderLength) return command;

    std::size_t keep = apdu.size();
    if (apdu.size() > kHeaderLength + 1) {
        std::uint8_t lc = apdu[kP3Position];
        // A short Lc is never 0, so a 0 there opens an extended length field.
        if (lc == 0) {
            command.shape = CommandShape::Extended;
            return command;
        }
        std::size_t with_data = kHeaderLength + 1 + lc;
        if (apdu.size() == with_data + 1) {
            keep = with_data;  // case 4: T=0 carries no Le
        } else if (apdu.size() != with_data) {
            return command;
        }
    }

    command.shape = CommandShape::Short;
    std::copy_n(apdu.begin(), keep, command.bytes.begin());
    command.length = apdu.size() == kHeaderLength ? kHeaderLength + 1 : keep;  // case 1: P3 = 00 (already zeroed)
    return command;
}

}  // namespace pcsc
