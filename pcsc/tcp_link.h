#pragma once
// The connection both TCP links make: the kit's bounded connect and receives that give up
// after kReplyTimeout; and the raw link's base, which owns the socket and adds the shared
// idle probe.

#include "pcsc/card_link.h"
#include "platform/socket.h"

#include <chrono>

namespace pcsc {

// Connects to peer within kConnectWait; a failure says why nothing answers there.
platform::Result<platform::Socket> connect_link(const platform::Ipv4Endpoint& peer);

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

// The bound of one whole exchange, which tells a failed exchange that ran into it from any
// other failure.
class ExchangeClock {
public:
    explicit ExchangeClock(std::chrono::milliseconds limit) : limit_(limit) {}
    bool ran_out() const { return std::chrono::steady_clock::now() - start_ >= limit_; }
    std::chrono::steady_clock::time_point deadline() const { return start_ + limit_; }

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace pcsc
