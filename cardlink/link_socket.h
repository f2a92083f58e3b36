#pragma once
// The socket of a supervised card link, which its supervisor owns and lends to one
// exchange at a time. Closing it while an exchange is in flight first shuts it down, which
// ends the exchange's pending send or receive, and waits for the exchange to give it back,
// so its descriptor is never closed (and reused) under a call that still uses it.
//
// The owner guards it with its own lock: every call except wake_exchange is made holding
// that lock.

#include "platform/socket.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace cardlink {

class LinkSocket {
public:
    [[nodiscard]] bool is_open() const noexcept { return socket_.valid(); }
    [[nodiscard]] platform::SocketHandle handle() const noexcept { return socket_.handle(); }

    // Takes over a newly made socket (invalid when none could be made), closing any before it.
    void attach(platform::Socket socket);

    // For an admitted exchange: the socket, or kNoSocket when no link is open.
    platform::SocketHandle lend();
    // The exchange is over; a close waiting for it goes on.
    void give_back();

    // From any thread, without the owner's lock: ends a send or receive blocked on the link,
    // so that an owner that must wait for the lock an exchange holds can get it.
    void wake_exchange() noexcept;

    // Shuts the link down, waits until a lent socket has been given back (owner_lock is
    // released meanwhile), then closes it. Nothing when no link is open.
    template <typename Mutex>
    void close(std::unique_lock<Mutex>& owner_lock) {
        if (!socket_.valid()) return;
        platform::shutdown_both(socket_.handle());
        given_back_.wait(owner_lock, [this] { return !lent_; });
        live_ = platform::kNoSocket;
        socket_.close();
    }

private:
    platform::Socket socket_;
    // A copy of the handle for wake_exchange, which runs without the owner's lock.
    std::atomic<platform::SocketHandle> live_{platform::kNoSocket};
    bool lent_ = false;
    std::condition_variable_any given_back_;
};

}  // namespace cardlink
