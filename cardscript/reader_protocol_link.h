#pragma once
// cardscript's link through a network reader: the reader protocol's one client link, each
// APDU as a request (command DA) and its reply frame.

#include "script/apdu_link.h"
#include "platform/socket.h"
#include "readerproto/client_link.h"

#include <chrono>
#include <string>

namespace cardscript {

class ReaderProtocolLink final : public script::ApduLink {
public:
    explicit ReaderProtocolLink(platform::Ipv4Endpoint reader) : reader_(reader) {}

    // Waits up to `wait` for the reader to accept the connection. Until a first exchange
    // has gone through, a refused one is tried again within the same wait, since the
    // reader may not have reached its card yet, and each one is bounded by what is left of
    // the wait: the wait bounds the whole attempt to reach the card.
    bool connect(std::chrono::milliseconds wait);

    // True once the card has answered an exchange through the reader.
    bool card_reached() const { return card_reached_; }
    // True once an exchange that went toward the card got no answer (a command refused
    // before it left, as too long, does not count).
    bool card_missed() const { return card_missed_; }

    // "Command of 255 bytes refused: the reader protocol carries at most 254" after such a
    // command, which never touches the link.
    std::string command_refusal() const override { return refusal_; }

private:
    // After a failed exchange (the link is closed then) the next one connects again first.
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;
    // How long the next exchange may take.
    std::chrono::milliseconds exchange_bound() const;

    platform::Ipv4Endpoint reader_;
    readerproto::ClientLink link_;
    std::chrono::steady_clock::time_point card_deadline_{};
    bool card_reached_ = false;
    bool card_missed_ = false;
    std::string refusal_;
};

}  // namespace cardscript
