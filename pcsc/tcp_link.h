#pragma once
// The TCP connection under the raw and the reader links: a bounded connect, an idle
// probe, and receives that give up after kReplyTimeout.

#include "platform/socket.h"

#include <chrono>

namespace kitifd {

class TcpLink {
public:
    explicit TcpLink(platform::Ipv4Endpoint peer) : peer_(peer) {}

    bool open(std::chrono::milliseconds connect_wait, std::chrono::milliseconds reply_timeout);
    bool is_open() const { return socket_.valid(); }
    bool still_up() const;
    void close() { socket_.close(); }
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
