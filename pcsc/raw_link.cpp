#include "pcsc/raw_link.h"

#include "cardlink/exchange.h"

#include <algorithm>
#include <array>

namespace pcsc {

TransmitResult RawLink::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
    // The core receives over the command in place; the command is at most 260 bytes.
    std::array<std::uint8_t, 5 + 255> buffer{};
    if (command.size() > buffer.size()) return {TransmitStatus::TooLong};
    std::copy(command.begin(), command.end(), buffer.begin());

    // The reader's lock already admits one exchange at a time; the timeout bounds the whole
    // reply, so a card that trickles it cannot hold the reader.
    ExchangeClock clock(kReplyTimeout);
    cardlink::LentSocket guard(handle(), cardlink::StatusOnlyRule::StatusWordAlone, clock.deadline());
    int received =
        cardlink::exchange_apdu(guard, buffer, static_cast<int>(command.size()), cardlink::ReceiveArea::CallerBuffer);
    if (received < 0 || static_cast<std::size_t>(received) > reply.size()) {
        // Part of a reply may still be on its way: only a new link starts clean.
        close();
        return {clock.ran_out() ? TransmitStatus::TimedOut : TransmitStatus::Failed};
    }
    std::copy_n(buffer.begin(), received, reply.begin());
    return {TransmitStatus::Done, static_cast<std::size_t>(received)};
}

}  // namespace pcsc
