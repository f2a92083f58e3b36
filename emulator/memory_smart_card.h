#pragma once
// The memory card as a platform card, for the framed link: whole APDUs in, whole replies
// out. Short commands go to the Card as the raw link would send them, and its 61 XX and
// 6C XX are followed up here, so both links see the same card; READ BINARY and UPDATE
// BINARY also come in extended form (offset P1 P2, up to 65,536 bytes), which T=0 cannot
// carry. One instance per connection (it keeps that connection's CardSession); the caller
// serialises the calls on the shared Card.

#include "emulator/card.h"
#include "emulator/smart_card.h"

namespace emulator {

class MemorySmartCard final : public SmartCard {
public:
    MemorySmartCard(Card& card, Bytes atr) : card_(card), atr_(std::move(atr)) {}

    Bytes atr() const override { return atr_; }
    void reset() override { session_ = {}; }
    Bytes transmit(std::span<const std::uint8_t> command) override;

private:
    Bytes extended(std::span<const std::uint8_t> command);
    Bytes short_command(Bytes t0_command);

    Card& card_;
    Bytes atr_;
    CardSession session_;
};

}  // namespace emulator
