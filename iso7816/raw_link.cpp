#include "iso7816/raw_link.h"

#include "iso7816/apdu.h"
#include "iso7816/instructions.h"

namespace iso7816::raw_link {

std::size_t reply_length(std::span<const std::uint8_t> command) {
    if (command.size() != kHeaderWithP3) return kStatusOnly;
    return short_ne(command[kHeaderLength]) + kStatusOnly;
}

bool carries_data(std::uint8_t ins) {
    return ins == ins::kSelect || ins == ins::kUpdateBinary || ins == ins::kWriteBinary;
}

}  // namespace iso7816::raw_link
