#pragma once
// The raw card link: the command's bytes out, the reply's bytes back, with the kit's
// reply length rule of the shared exchange core.

#include "pcsc/card_link.h"
#include "pcsc/tcp_link.h"

namespace kitifd {

class RawLink final : public CardLink {
public:
    explicit RawLink(platform::Ipv4Endpoint peer) : tcp_(peer) {}

    bool open() override { return tcp_.open(kConnectWait, kReplyTimeout); }
    bool is_open() const override { return tcp_.is_open(); }
    bool still_up() const override { return tcp_.still_up(); }
    void close() override { tcp_.close(); }
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;

private:
    TcpLink tcp_;
};

}  // namespace kitifd
