#pragma once
// cardscript --capture: every exchange of the run also goes into a pcapng capture for
// Wireshark, the link's own behaviour unchanged.

#include "capture/capture_file.h"
#include "script/apdu_link.h"

#include <functional>
#include <memory>
#include <string>

namespace cardscript {

class CapturingLink final : public script::ApduLink {
public:
    // capture must outlive the link; warn hears once when it cannot be written any more.
    CapturingLink(std::unique_ptr<script::ApduLink> link, capture::CaptureFile& capture,
                  std::function<void(const std::string&)> warn)
        : link_(std::move(link)), capture_(capture), warn_(std::move(warn)) {}

    std::string command_refusal() const override { return link_->command_refusal(); }
    platform::Result<std::vector<std::uint8_t>> reset_card() override { return link_->reset_card(); }

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    std::unique_ptr<script::ApduLink> link_;
    capture::CaptureFile& capture_;
    std::function<void(const std::string&)> warn_;
};

}  // namespace cardscript
