#pragma once
// cardemu's framed link (framedlink/): whole command APDUs out, whole replies back, each a
// message with its length; the card's power and reset go as control messages, and the ATR
// is the card's own, asked for at every power-up. T=1 carries any APDU a frame holds
// (extended ones too); T=0, when pcscd chooses it, short ones only.

#include "pcsc/atr_protocols.h"
#include "pcsc/tcp_link.h"

#include <mutex>

namespace pcsc {

class FramedLink final : public TcpLink {
public:
    using TcpLink::TcpLink;

    // Connects, powers the card up and reads its ATR.
    platform::Status open() override;
    platform::Status restart() override;
    void power_down() override;
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;
    bool carries_whole_apdus() const override { return true; }
    std::optional<Bytes> card_atr() const override;
    bool select(Protocol protocol) override;
    std::size_t longest_command() const override;

private:
    // Power on (or reset) and the ATR; the link is closed when either fails.
    platform::Status power_and_read_atr(bool reset);

    Protocol protocol_ = Protocol::T0;
    OfferedProtocols offered_;
    mutable std::mutex atr_lock_;  // the ATR is read without the reader's lock
    Bytes atr_;
};

}  // namespace pcsc
