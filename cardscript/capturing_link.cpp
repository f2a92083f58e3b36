#include "cardscript/capturing_link.h"

#include <algorithm>
#include <vector>

namespace cardscript {

int CapturingLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    // The reply lands where the command was, so the command is kept first.
    const std::size_t sent = std::min(buffer.size(), static_cast<std::size_t>(std::max(length, 0)));
    const std::vector<std::uint8_t> command(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sent));
    const int got = meanwhile ? link_->exchange_apdu(buffer, length, *meanwhile) : link_->exchange_apdu(buffer, length);
    if (got >= 0) {
        const auto reply = buffer.first(std::min(buffer.size(), static_cast<std::size_t>(got)));
        if (auto written = capture_.exchange(capture::Clock::now(), command, reply); !written && warn_)
            warn_(written.failure().message());
    }
    return got;
}

}  // namespace cardscript
