#pragma once
// A card that speaks vsmartcard's card protocol, on a connected socket: cardemu --vpcd plays
// the reader for it. One exchange at a time; a card that stays silent past its bound, sends
// what it was not asked for, or closes the link is gone for good, and every later exchange
// fails at once without touching the link.

#include "emulator/bytes.h"
#include "framedlink/frame_codec.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace emulator {

struct ViccCardTimeouts {
    // The ATR asked for when the card comes.
    std::chrono::milliseconds atr{2000};
    // A reply to a command APDU: generous, for a card that computes (a key pair, say).
    std::chrono::milliseconds reply{10000};
};

class ViccCard {
public:
    ViccCard(platform::Socket socket, ViccCardTimeouts timeouts = {});

    // Powers the card up and asks its ATR: 2 to 33 bytes starting with 3B or 3F. A failure
    // says why; the card is gone then.
    platform::Result<Bytes> power_up();
    // The card's reply (data and SW1 SW2, at least 2 bytes) to a whole command APDU; nullopt
    // once the card is gone.
    std::optional<Bytes> transmit(std::span<const std::uint8_t> command);
    // Passes a power or reset control on (no answer is awaited); false once the card is gone.
    bool control(framedlink::Control control);
    // Looks, without waiting, whether the card has left (or sent bytes unasked, which puts
    // the link out of step): false once it is gone.
    bool still_there();
    // Shuts the link down from any thread, so that an exchange waiting for a silent card
    // ends at once (the card is then gone).
    void let_go();
    // Why the card is gone; empty while it is there.
    std::string why_gone();
    Bytes atr();

private:
    std::optional<Bytes> exchange(std::span<const std::uint8_t> message, std::chrono::milliseconds limit);
    void lose(std::string why);  // under mutex_

    std::mutex mutex_;
    platform::Socket socket_;
    ViccCardTimeouts timeouts_;
    Bytes atr_;
    std::string gone_;  // under mutex_
};

}  // namespace emulator
