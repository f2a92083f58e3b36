#include "cardscript/reader_protocol_link.h"

#include "cardscript/emulator_link.h"
#include "readerproto/protocol.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace cardscript {

bool ReaderProtocolLink::connect(std::chrono::milliseconds wait) {
    link_.attach(connect_within(reader_, wait));
    card_deadline_ = std::chrono::steady_clock::now() + wait;
    return link_.is_open();
}

int ReaderProtocolLink::exchange(std::span<std::uint8_t> buffer, int length, int& reader_status,
                                 cardlink::AwaitingReply* meanwhile) {
    using readerproto::ClientOutcome;
    reader_status = 0;
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return -1;
    const auto command = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(length));
    for (;;) {
        std::array<std::uint8_t, readerproto::kLongestReplyData> reply{};
        // meanwhile runs for the first request only, so a retry does not show the text again.
        readerproto::ClientReply answer =
            link_.transmit(command, reply, kExchangeTimeout, std::exchange(meanwhile, nullptr));
        if (answer.outcome == ClientOutcome::Answered) {
            if (answer.length > buffer.size()) return -1;
            std::copy_n(reply.begin(), answer.length, buffer.begin());
            card_reached_ = true;
            return static_cast<int>(answer.length);
        }
        if (answer.outcome != ClientOutcome::Refused || card_reached_ ||
            std::chrono::steady_clock::now() + kRetryPause >= card_deadline_)
            return -1;
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace cardscript
