#include "pcsc/null_link.h"

#include "cardlink/exchange.h"

#include <algorithm>

namespace pcsc {

TransmitResult NullLink::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
    auto length = static_cast<std::size_t>(cardlink::expected_reply_length(command));
    if (length > reply.size()) return {TransmitStatus::Failed};
    std::fill_n(reply.begin(), length - 2, std::uint8_t{0});
    reply[length - 2] = 0x90;
    reply[length - 1] = 0x00;
    return {TransmitStatus::Done, length};
}

}  // namespace pcsc
