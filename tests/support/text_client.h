#pragma once
// A test client of a TCP text protocol on loopback: sends text, waits for replies with a
// bound, and tells when the server closes the connection.
#include "platform/socket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class TextClient {
public:
    explicit TextClient(std::uint16_t port, std::chrono::milliseconds connect_timeout = std::chrono::seconds(5));

    bool connected() const { return connected_; }
    bool send(std::string_view text);
    void close() { socket_.close(); }

    // Characters until count have arrived, the server closed, or the wait ran out.
    std::string receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection within the wait; what came before goes to *got.
    bool wait_closed(std::string* got = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_closed(std::chrono::milliseconds timeout) { return wait_closed(nullptr, timeout); }
    // True when nothing arrives (and the connection stays open) during the wait.
    bool silent_for(std::chrono::milliseconds wait);

private:
    bool read_some(std::chrono::steady_clock::time_point deadline, std::string& into, std::size_t most);

    platform::Socket socket_;
    bool connected_ = false;
    bool closed_ = false;
};

}  // namespace testsupport
