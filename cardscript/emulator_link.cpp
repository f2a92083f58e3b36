#include "cardscript/emulator_link.h"

#include "cardlink/connect.h"

#include <algorithm>

namespace cardscript {

platform::Socket connect_within(const platform::Ipv4Endpoint& peer, std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
        platform::Socket socket = platform::open_tcp_socket();
        if (socket.valid()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            platform::Result<cardlink::ConnectProgress> connected = cardlink::connect_with_timeout(
                socket.handle(), peer, std::clamp(left, kShortestAttempt, kConnectAttempt));
            if (connected && connected.value() == cardlink::ConnectProgress::Connected) return socket;
        }
        if (std::chrono::steady_clock::now() + kRetryPause >= give_up) return {};
        std::this_thread::sleep_for(kRetryPause);
    }
}

ExchangeWatchdog::ExchangeWatchdog() : thread_([this] { watch(); }) {}

ExchangeWatchdog::~ExchangeWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ExchangeWatchdog::arm(platform::SocketHandle socket, std::chrono::steady_clock::duration timeout) {
    {
        std::lock_guard lock(mutex_);
        socket_ = socket;
        deadline_ = std::chrono::steady_clock::now() + timeout;
    }
    changed_.notify_all();
}

void ExchangeWatchdog::disarm() {
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    changed_.notify_all();
}

void ExchangeWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!deadline_) {
            changed_.wait(lock);
        } else if (std::chrono::steady_clock::now() >= *deadline_) {
            platform::shutdown_both(socket_);
            deadline_.reset();
        } else {
            changed_.wait_until(lock, *deadline_);
        }
    }
}

bool EmulatorLink::connect(std::chrono::milliseconds wait) {
    socket_ = connect_within(emulator_, wait);
    return socket_.valid();
}

int EmulatorLink::exchange(std::span<std::uint8_t> buffer, int length, int& reader_status,
                           cardlink::AwaitingReply* meanwhile) {
    if (!socket_.valid()) connect(std::chrono::milliseconds(0));
    int result =
        cardlink::exchange_apdu(*this, buffer, length, reader_status, cardlink::ReceiveArea::PrivateBuffer, meanwhile);
    if (result < 0) socket_.close();  // a half-answered link is never used again
    return result;
}

platform::SocketHandle EmulatorLink::admit() {
    if (socket_.valid()) watchdog_.arm(socket_.handle(), kExchangeTimeout);
    return socket_.handle();
}

void EmulatorLink::finish() { watchdog_.disarm(); }

}  // namespace cardscript
