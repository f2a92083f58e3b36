#pragma once
// The base of the raw and the reader links: one TCP connection with the kit's bounded
// connect, the shared idle probe, and receives that give up after kReplyTimeout. Each
// link adds only its transmit.

#include "pcsc/card_link.h"
#include "platform/socket.h"

#include <chrono>

namespace kitifd {

class TcpLink : public CardLink {
public:
    explicit TcpLink(platform::Ipv4Endpoint peer) : peer_(peer) {}

    platform::Status open() override;
    bool is_open() const override { return socket_.valid(); }
    bool still_up() const override;
    void close() override { socket_.close(); }

protected:
    platform::SocketHandle handle() const { return socket_.handle(); }

private:
    platform::Ipv4Endpoint peer_;
    platform::Socket socket_;
};

// Tells a failed exchange that ran into the receive limit from any other failure.
class ExchangeClock {
public:
    explicit ExchangeClock(std::chrono::milliseconds limit) : limit_(limit) {}
    bool ran_out() const { return std::chrono::steady_clock::now() - start_ >= limit_; }

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace kitifd
