#pragma once
// cardscript --framed: cardemu's framed link, where every command goes whole (extended
// APDUs too) and comes back whole, with no 61 XX to follow up. The card is powered on when
// the link is made; a failed exchange makes the next one connect again first.

#include "script/apdu_link.h"
#include "platform/socket.h"

#include <chrono>

namespace cardscript {

inline constexpr platform::Ipv4Endpoint kDefaultFramedEmulator = platform::loopback(platform::kFramedLinkPort);

class FramedLink final : public script::ApduLink {
public:
    explicit FramedLink(platform::Ipv4Endpoint emulator) : emulator_(emulator) {}

    // Waits up to `wait` for the emulator to accept the connection.
    bool connect(std::chrono::milliseconds wait);

    // A reset control, then the ATR asked for.
    platform::Result<std::vector<std::uint8_t>> reset_card() override;

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    platform::Ipv4Endpoint emulator_;
    platform::Socket socket_;
};

}  // namespace cardscript
