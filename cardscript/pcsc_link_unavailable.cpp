// Builds without pcsc-lite (Windows): --pcsc finds no PC/SC service.
#include "cardscript/pcsc_link.h"

namespace cardscript {

struct PcscLink::Session {};

PcscLink::PcscLink(std::string reader) : session_(std::make_unique<Session>()), wanted_(std::move(reader)) {}
PcscLink::~PcscLink() = default;

bool PcscLink::connect_once() {
    why_ = "this build has no PC/SC";
    return false;
}

bool PcscLink::connect(std::chrono::milliseconds) { return connect_once(); }

platform::Result<std::vector<std::uint8_t>> PcscLink::reset_card() { return platform::Failure{why_, {}}; }

int PcscLink::exchange(std::span<std::uint8_t>, int, cardlink::AwaitingReply*) { return -1; }

}  // namespace cardscript
