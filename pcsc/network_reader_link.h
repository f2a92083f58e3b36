#pragma once
// oskaro's reader protocol through the one client link: each command APDU travels in a DA
// request frame and comes back in the reply frame; oskaro applies the kit's reply length
// rule on its own link.

#include "pcsc/card_link.h"
#include "readerproto/client_frames.h"
#include "readerproto/client_link.h"

namespace pcsc {

class NetworkReaderLink final : public CardLink {
public:
    explicit NetworkReaderLink(platform::Ipv4Endpoint peer) : peer_(peer) {}

    platform::Status open() override;
    bool is_open() const override { return link_.is_open(); }
    bool still_up() const override;
    void close() override { link_.close(); }
    // LEN is one byte: the request's body holds the command byte and at most 254 more.
    std::size_t longest_t0_command() const override { return readerproto::kLongestApdu; }
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;

private:
    platform::Ipv4Endpoint peer_;
    readerproto::ClientLink link_;
};

}  // namespace pcsc
