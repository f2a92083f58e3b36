#pragma once
// oskaro's reader protocol: each command APDU travels in a DA request frame and comes
// back in the reply frame; oskaro applies the kit's reply length rule on its own link.

#include "pcsc/tcp_link.h"

namespace kitifd {

class ReaderLink final : public TcpLink {
public:
    using TcpLink::TcpLink;
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;
};

}  // namespace kitifd
