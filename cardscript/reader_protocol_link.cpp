#include "cardscript/reader_protocol_link.h"

#include "cardscript/emulator_link.h"
#include "readerproto/client_frames.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace cardscript {

bool ReaderProtocolLink::connect(std::chrono::milliseconds wait) {
    card_deadline_ = std::chrono::steady_clock::now() + wait;
    link_.attach(connect_within(reader_, wait));
    return link_.is_open();
}

std::chrono::milliseconds ReaderProtocolLink::exchange_bound() const {
    if (card_reached_) return kExchangeTimeout;
    // Until the card is reached the wait bounds everything: a reader that takes the
    // connection but never serves it (its one client slot held by another) costs no more.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(card_deadline_ - std::chrono::steady_clock::now());
    return std::clamp(left, kShortestAttempt, std::chrono::milliseconds(kExchangeTimeout));
}

int ReaderProtocolLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    using readerproto::ClientOutcome;
    refusal_.clear();
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return -1;
    const auto command = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(length));
    if (command.size() > readerproto::kLongestApdu) {
        refusal_ = "Command of " + std::to_string(command.size()) +
                   " bytes refused: the reader protocol carries at most " + std::to_string(readerproto::kLongestApdu);
        return -1;
    }
    // A link closed by a failure is made again first (one attempt), as the emulator link does.
    if (!link_.is_open()) link_.attach(connect_within(reader_, std::chrono::milliseconds(0)));
    for (;;) {
        std::array<std::uint8_t, readerproto::kLongestReplyData> reply{};
        // meanwhile runs for the first request only, so a retry does not show the text again.
        readerproto::ClientReply answer =
            link_.transmit(command, reply, exchange_bound(), std::exchange(meanwhile, nullptr));
        if (answer.outcome == ClientOutcome::Answered) {
            if (answer.length > buffer.size()) return -1;
            std::copy_n(reply.begin(), answer.length, buffer.begin());
            card_reached_ = true;
            return static_cast<int>(answer.length);
        }
        if (answer.outcome != ClientOutcome::Refused || card_reached_ ||
            std::chrono::steady_clock::now() + kRetryPause >= card_deadline_) {
            card_missed_ = true;
            return -1;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace cardscript
