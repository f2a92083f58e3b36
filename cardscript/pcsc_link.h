#pragma once
// cardscript --pcsc: scripts through PC/SC, to any reader pcscd serves (the kit's driver or
// a real reader). Each command goes to SCardTransmit whole; a failed exchange makes the next
// one connect to the card again first.

#include "cardscript/card_power_ups.h"
#include "script/apdu_link.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace cardscript {

class PcscLink final : public script::ApduLink {
public:
    // An empty reader name takes the first reader that holds a card.
    explicit PcscLink(std::string reader);
    ~PcscLink() override;
    PcscLink(const PcscLink&) = delete;
    PcscLink& operator=(const PcscLink&) = delete;

    // Waits up to `wait` for the reader and its card. False with why() set when none came.
    bool connect(std::chrono::milliseconds wait);
    const std::string& why() const { return why_; }
    // The reader connected to (after connect).
    const std::string& reader() const { return reader_; }
    // Its connections to the card so far, and the ATR of the last.
    const CardPowerUps& power_ups() const { return power_ups_; }

    // SCardReconnect with a reset, then the card's ATR.
    platform::Result<std::vector<std::uint8_t>> reset_card() override;

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;
    bool connect_once();
    void remember_atr();

    struct Session;
    std::unique_ptr<Session> session_;
    std::string wanted_;
    std::string reader_;
    std::string why_;
    CardPowerUps power_ups_;
};

}  // namespace cardscript
