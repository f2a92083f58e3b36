#pragma once
// A link that does no I/O at all: every command is answered at once as a memory card
// would (P3 bytes and 90 00 for a 5-byte command, 90 00 otherwise). Only for measuring
// what pcscd and the driver cost without a card behind them.

#include "pcsc/card_link.h"

namespace pcsc {

class NullLink final : public CardLink {
public:
    platform::Status open() override { return platform::success(); }
    bool is_open() const override { return true; }
    bool still_up() const override { return true; }
    void close() override {}
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;
};

}  // namespace pcsc
