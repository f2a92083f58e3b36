#pragma once
// cardscript's link through a network reader: each APDU travels as a reader protocol
// request (command DA) and comes back in the reply frame.

#include "netreader/apdu_link.h"
#include "netreader/reader_protocol.h"
#include "platform/socket.h"

#include <chrono>
#include <string>

namespace cardscript {

class ReaderProtocolLink final : public netreader::ApduLink {
public:
    explicit ReaderProtocolLink(platform::Ipv4Endpoint reader) : reader_(reader) {}

    // Waits up to `wait` for the reader to accept the connection. Until a first exchange
    // has gone through, a refused one is tried again within the same wait, since the
    // reader may not have reached its card yet.
    bool connect(std::chrono::milliseconds wait);

    // True once the card has answered an exchange through the reader.
    bool card_reached() const { return card_reached_; }

private:
    int exchange(std::span<std::uint8_t> buffer, int length, int& reader_status,
                 cardlink::AwaitingReply* meanwhile) override;
    // What one request got: a reply with the card's bytes, the reader's refusal (status
    // FB), or nothing because the link failed (it is closed then).
    enum class Attempt { Answered, Refused, Failed };
    // One request and its reply; for Answered, reply_length is the card's byte count.
    // meanwhile runs once the request has gone and is then cleared, so a retry skips it.
    Attempt exchange_once(std::span<std::uint8_t> buffer, int length, int& reply_length,
                          cardlink::AwaitingReply*& meanwhile);
    bool receive_reply(std::span<std::uint8_t> buffer, netreader::ReaderStatus& status, std::size_t& data_length);

    platform::Ipv4Endpoint reader_;
    platform::Socket socket_;
    std::chrono::steady_clock::time_point card_deadline_{};
    bool card_reached_ = false;
    std::string pending_;
};

}  // namespace cardscript
