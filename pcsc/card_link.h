#pragma once
// One way to reach the card: the raw card link, oskaro's reader protocol, or (for
// measurements) no I/O at all. A CardLink is used by one reader under that reader's lock.

#include "pcsc/device_name.h"
#include "pcsc/t0_command.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace pcsc {

// How long a connect may wait: the kit's connect wait, so pcscd's polling never stalls longer.
inline constexpr std::chrono::milliseconds kConnectWait{100};
// How long a reply may take before the exchange fails and the link is rebuilt.
inline constexpr std::chrono::milliseconds kReplyTimeout{3000};
// The same on the framed link, whose cards compute: generating an RSA key on a busy machine
// takes seconds, where a hardware card would ask its reader for more time.
inline constexpr std::chrono::milliseconds kComputingCardReplyTimeout{30000};

enum class TransmitStatus { Done, TimedOut, Failed, TooLong };

enum class Protocol { T0, T1 };

struct TransmitResult {
    TransmitStatus status = TransmitStatus::Failed;
    std::size_t length = 0;  // reply bytes, for Done
};

class CardLink {
public:
    virtual ~CardLink() = default;
    // Connects, waiting at most kConnectWait; a failure says why nothing answers there.
    virtual platform::Status open() = 0;
    virtual bool is_open() const = 0;
    // Without waiting: false once the peer has closed the link or sent bytes unasked.
    virtual bool still_up() const = 0;
    virtual void close() = 0;
    // The longest T=0 command the link carries; a longer one is refused before the link is touched.
    virtual std::size_t longest_t0_command() const { return kLongestT0Command; }
    // Sends one T=0 command and puts the reply (data, SW1 SW2) into reply, which has room
    // for 258 bytes. Failed and TimedOut leave the link closed.
    virtual TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) = 0;

    // Power-up and reset: a fresh link, unless the link can tell the card itself.
    virtual platform::Status restart() {
        close();
        return open();
    }
    // Leaves a link that cannot tell the card itself as it is: closing it made presence
    // report the card absent until the next connect attempt was due, and pcscd asks for
    // presence before it powers up again (a short session after another, or a cold reset,
    // found the reader empty). pcscd sends no command to an unpowered card.
    virtual void power_down() {}
    // A link that carries whole APDUs (the framed link) takes them as the application sent
    // them, short or extended, into a reply buffer as large as the caller's; a reply that
    // does not fit is Done with its length beyond the buffer and nothing copied.
    virtual bool carries_whole_apdus() const { return false; }
    // The ATR the card gave, where the link asks the card for it.
    virtual std::optional<Bytes> card_atr() const { return std::nullopt; }
    // The protocol pcscd chose; false when the card does not offer it.
    virtual bool select(Protocol protocol) { return protocol == Protocol::T0; }
    // The longest command the link carries whole; 0 when it takes short APDUs only.
    virtual std::size_t longest_command() const { return 0; }
};

std::unique_ptr<CardLink> make_card_link(const DeviceSettings& settings);

}  // namespace pcsc
