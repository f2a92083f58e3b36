#include "pcsc/network_reader_link.h"

#include "cardlink/idle_probe.h"
#include "pcsc/tcp_link.h"

namespace pcsc {

platform::Status NetworkReaderLink::open() {
    close();
    platform::Result<platform::Socket> socket = connect_link(peer_);
    if (!socket) return socket.failure();
    link_.attach(std::move(socket).value());
    return platform::success();
}

bool NetworkReaderLink::still_up() const { return link_.is_open() && cardlink::idle_link_is_healthy(link_.handle()); }

TransmitResult NetworkReaderLink::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
    using readerproto::ClientOutcome;
    readerproto::ClientReply answer = link_.transmit(command, reply, kReplyTimeout);
    switch (answer.outcome) {
    case ClientOutcome::Answered: return {TransmitStatus::Done, answer.length};
    case ClientOutcome::TooLong: return {TransmitStatus::TooLong};
    case ClientOutcome::TimedOut: return {TransmitStatus::TimedOut};
    case ClientOutcome::Refused:  // oskaro is there but its own card link refused or failed the exchange
    case ClientOutcome::Stale:
    case ClientOutcome::Failed: break;
    }
    return {TransmitStatus::Failed};
}

}  // namespace pcsc
