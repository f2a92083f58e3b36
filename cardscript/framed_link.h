#pragma once
// cardscript --framed: cardemu's framed link, where every command goes whole (extended
// APDUs too) and comes back whole, with no 61 XX to follow up. The card is powered on when
// the link is made; a failed exchange makes the next one connect again first.

#include "cardscript/card_power_ups.h"
#include "script/apdu_link.h"
#include "platform/socket.h"

#include <chrono>

namespace cardscript {

inline constexpr platform::Ipv4Endpoint kDefaultFramedEmulator = platform::loopback(platform::kFramedLinkPort);

// Whether each connection also asks for the card's ATR (for a capture), once powered on.
enum class FramedAtr { NotAsked, Asked };

class FramedLink final : public script::ApduLink {
public:
    explicit FramedLink(platform::Ipv4Endpoint emulator, FramedAtr atr = FramedAtr::NotAsked)
        : emulator_(emulator), asks_atr_(atr == FramedAtr::Asked) {}

    // Waits up to `wait` for the emulator to accept the connection (and, when asked, to
    // give the ATR; a peer that does not give it within the exchange timeout is none).
    bool connect(std::chrono::milliseconds wait);
    // Its connections so far, and the ATR of the last when asked for.
    const CardPowerUps& power_ups() const { return power_ups_; }

    // A reset control, then the ATR asked for.
    platform::Result<std::vector<std::uint8_t>> reset_card() override;

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    platform::Ipv4Endpoint emulator_;
    bool asks_atr_;
    platform::Socket socket_;
    CardPowerUps power_ups_;
};

}  // namespace cardscript
