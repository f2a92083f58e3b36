#pragma once
// The raw card link: the command's bytes out, the reply's bytes back, with the kit's
// reply length rule of the shared exchange core.

#include "pcsc/tcp_link.h"

namespace pcsc {

class RawLink final : public TcpLink {
public:
    using TcpLink::TcpLink;
    TransmitResult transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) override;
};

}  // namespace pcsc
