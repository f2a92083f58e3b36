#pragma once
// oskaro's reader protocol: each command APDU travels in a DA request frame and comes
// back in the reply frame; oskaro applies the kit's reply length rule on its own link.

#include "pcsc/card_link.h"
#include "pcsc/tcp_link.h"

namespace kitifd {

class ReaderLink final : public CardLink {
public:
    explicit ReaderLink(platform::Ipv4Endpoint peer) : tcp_(peer) {}

    bool open() override { return tcp_.open(kConnectWait, kReplyTimeout); }
    bool is_open() const override { return tcp_.is_open(); }
    bool still_up() const override { return tcp_.still_up(); }
    void close() override { tcp_.close(); }
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;

private:
    TcpLink tcp_;
};

}  // namespace kitifd
