#pragma once
// cardemu --vicc: the card goes to a virtual reader that listens for cards (vsmartcard's
// vpcd, on any system it runs on) instead of waiting for clients. The link is the framed
// link's: the reader sends controls (power off, power on, reset, get the ATR) and whole
// command APDUs, the card answers each APDU with its whole response and the ATR request
// with its ATR. When the reader goes away, or cannot be reached, the card tries again,
// waiting longer each time up to a bound.

#include "emulator/card_host.h"
#include "emulator/server.h"
#include "platform/socket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace emulator {

inline constexpr std::uint16_t kDefaultVpcdPort = platform::kVpcdPort;

struct ViccClientOptions {
    platform::Ipv4Endpoint reader = platform::loopback(kDefaultVpcdPort);
    // The wait before the first retry, doubled after each failure up to longest_retry.
    std::chrono::milliseconds first_retry{100};
    std::chrono::milliseconds longest_retry{2000};
    // How long a connect may take, and a message once started may take to arrive whole.
    std::chrono::milliseconds connect_timeout{1000};
    std::chrono::milliseconds frame_timeout{5000};
    std::function<void(const ApduEvent&)> on_apdu;
    std::function<void(const std::string& note)> on_note;
};

class ViccClient {
public:
    ViccClient(std::shared_ptr<CardHost> host, ViccClientOptions options);
    ~ViccClient();
    ViccClient(const ViccClient&) = delete;
    ViccClient& operator=(const ViccClient&) = delete;

    // Connects (and reconnects) on a thread of its own until stop.
    void start();
    void stop();
    // How many times it has connected so far.
    unsigned connections() const;

private:
    void run(std::stop_token stop);
    // Serves one connection; returns why it ended.
    std::string serve(std::stop_token stop, platform::SocketHandle socket, unsigned number);
    bool wait_before_retry(std::stop_token stop, std::chrono::milliseconds pause);
    void note(const std::string& text) const;

    std::shared_ptr<CardHost> host_;
    ViccClientOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    unsigned connections_ = 0;  // under mutex_
    std::jthread thread_;
};

// Connects a socket from platform::open_tcp_socket to peer within timeout; invalid when not.
platform::Socket connect_within(const platform::Ipv4Endpoint& peer, std::chrono::milliseconds timeout);

}  // namespace emulator
