#pragma once
// cardscript's raw link to a card emulator: the same exchange core as both programs, on
// one connection that is made again after a failure.

#include "cardlink/exchange.h"
#include "script/apdu_link.h"
#include "platform/socket.h"

#include <chrono>
#include <optional>

namespace cardscript {

// An exchange the card has not answered within this time fails, so a card that stops
// answering can never hold a CI job forever.
inline constexpr std::chrono::seconds kExchangeTimeout{30};
inline constexpr int kExchangeTimeoutMs = static_cast<int>(std::chrono::milliseconds(kExchangeTimeout).count());
// How long each connect attempt may take while waiting for the card.
inline constexpr std::chrono::milliseconds kConnectAttempt{500};
// Between attempts, so a card that is not listening yet costs little.
inline constexpr std::chrono::milliseconds kRetryPause{100};
// The least a connect attempt, or a first exchange through a reader, is given, however
// little is left of the wait (with a wait of 0 the card is still tried once).
inline constexpr std::chrono::milliseconds kShortestAttempt{100};

// Tries to connect until `wait` has passed (at least once), each attempt bounded by what
// is left of it. An invalid socket when no connect succeeded.
platform::Socket connect_within(const platform::Ipv4Endpoint& peer, std::chrono::milliseconds wait);

class EmulatorLink final : public script::ApduLink, private cardlink::ExchangeGuard {
public:
    explicit EmulatorLink(platform::Ipv4Endpoint emulator) : emulator_(emulator) {}

    // Waits up to `wait` for the emulator to accept the connection.
    bool connect(std::chrono::milliseconds wait);

    // The raw link's reset is a new connection; it carries no ATR.
    platform::Result<std::vector<std::uint8_t>> reset_card() override;

private:
    // After a failed exchange the next one connects again first (one attempt).
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    // The exchange is bounded by the receiving thread itself, so no second thread wakes per
    // command: the socket's receive timeout (kExchangeTimeout) bounds the first receive, and
    // the rest of a reply that comes in pieces is awaited only until the exchange's deadline.
    platform::SocketHandle admit() override;
    void finish() override {}
    cardlink::StatusOnlyRule status_only_rule() const override { return cardlink::StatusOnlyRule::StatusWordAlone; }
    std::optional<std::chrono::steady_clock::time_point> reply_deadline() const override { return deadline_; }

    platform::Ipv4Endpoint emulator_;
    platform::Socket socket_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace cardscript
