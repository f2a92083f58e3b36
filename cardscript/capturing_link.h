#pragma once
// cardscript --capture: every exchange of the run also goes into a pcapng capture for
// Wireshark, the link's own behaviour unchanged; and the card's ATR before the first
// exchange of each power-up, on links that have one to tell.

#include "capture/capture_file.h"
#include "cardscript/card_power_ups.h"
#include "script/apdu_link.h"

#include <functional>
#include <memory>
#include <string>

namespace cardscript {

class CapturingLink final : public script::ApduLink {
public:
    // capture must outlive the link; warn hears once when it cannot be written any more.
    // power_ups, when given, are the wrapped link's (it lives as long as the link).
    CapturingLink(std::unique_ptr<script::ApduLink> link, capture::CaptureFile& capture,
                  std::function<void(const std::string&)> warn, const CardPowerUps* power_ups = nullptr)
        : link_(std::move(link)), capture_(capture), warn_(std::move(warn)), power_ups_(power_ups) {}

    std::string command_refusal() const override { return link_->command_refusal(); }
    platform::Result<std::vector<std::uint8_t>> reset_card() override { return link_->reset_card(); }

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    void told(const platform::Status& written) const;

    std::unique_ptr<script::ApduLink> link_;
    capture::CaptureFile& capture_;
    std::function<void(const std::string&)> warn_;
    const CardPowerUps* power_ups_;
    unsigned captured_power_ups_ = 0;  // those whose ATR is in the capture
};

}  // namespace cardscript
