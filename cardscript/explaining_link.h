#pragma once
// cardscript --explain: every exchange of the run also told field by field (the command's
// class, instruction, parameters, lengths and case; the reply's data, as a BER-TLV tree where
// it is one, and status word), the link's own behaviour unchanged.
//
// The runner writes a command's "> command" line as the command goes and its "< reply" line
// once the next one has gone, so each exchange's explanation comes out between the two.

#include "script/apdu_link.h"
#include "script/output.h"

#include <memory>
#include <span>
#include <string>

namespace cardscript {

// "    CLA 00  ...\r\n    INS A4  SELECT\r\n ...    SW  90 00  success\r\n": one line per
// field, each indented four spaces and ended as the runner's texts are.
std::string explanation(std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply);

class ExplainingLink final : public script::ApduLink {
public:
    // output must outlive the link.
    ExplainingLink(std::unique_ptr<script::ApduLink> link, script::Output& output)
        : link_(std::move(link)), output_(output) {}

    std::string command_refusal() const override { return link_->command_refusal(); }
    platform::Result<std::vector<std::uint8_t>> reset_card() override { return link_->reset_card(); }

private:
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;

    std::unique_ptr<script::ApduLink> link_;
    script::Output& output_;
};

}  // namespace cardscript
