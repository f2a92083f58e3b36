#include "cardscript/capturing_link.h"

#include <algorithm>
#include <vector>

namespace cardscript {

int CapturingLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    // The reply lands where the command was, so the command is kept first.
    const std::size_t sent = std::min(buffer.size(), static_cast<std::size_t>(std::max(length, 0)));
    const std::vector<std::uint8_t> command(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sent));
    const int got = meanwhile ? link_->exchange_apdu(buffer, length, *meanwhile) : link_->exchange_apdu(buffer, length);
    if (got < 0) return got;
    const auto when = capture::Clock::now();
    // The link connects again (a new power-up) inside an exchange, so its ATR is looked at here.
    if (power_ups_ && power_ups_->count != captured_power_ups_) {
        captured_power_ups_ = power_ups_->count;
        if (!power_ups_->atr.empty()) told(capture_.power_up(when, power_ups_->atr));
    }
    const auto reply = buffer.first(std::min(buffer.size(), static_cast<std::size_t>(got)));
    told(capture_.exchange(when, command, reply));
    return got;
}

void CapturingLink::told(const platform::Status& written) const {
    if (!written && warn_) warn_(written.failure().message());
}

}  // namespace cardscript
