#pragma once
// The workbench's policy over the shared card-link layer: the state machine that the card
// reader window's one-second tick drives (connect, probe, drop, close, reconnect), and the
// guard through which every exchange of the workbench runs. link_lock is held for a whole
// step and for a whole exchange, so dialog sends and concurrent scripts reach the card one
// at a time. The window thread never waits long for it: what it cannot do at once is left
// pending and done by the thread that holds the lock, between its exchange and the next one.

#include "cardlink/connect.h"
#include "cardlink/exchange.h"
#include "cardlink/link_socket.h"
#include "cardlink/link_state.h"
#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace workbench {

class LineStore;

using ReaderLinkState = cardlink::TickedLinkState;

// The link's state as the user sees it: no card (no link, or one found dead), connecting
// (a connect pending), card ready, busy (an exchange in flight).
enum class LinkStatus { NoCard, Connecting, CardReady, Busy };
LinkStatus link_status(ReaderLinkState state, bool socket_open, bool exchanging);
// "No card", "Connecting...", "Card ready", "Busy".
std::string_view link_status_text(LinkStatus status);

// How long one tick waits for a pending connect.
inline constexpr std::chrono::milliseconds kConnectPoll{100};

// The shared connect, polled kConnectPoll at a time: a First try starts the connect, a
// Later one only waits again. Returns 1 connected (blocking mode), 0 still pending, -1
// failed (refused, mode switch failed, or the wait itself failed).
int poll_connect(platform::SocketHandle socket, const platform::Ipv4Endpoint& address, cardlink::ConnectTry attempt);

class ReaderLink final : public cardlink::ExchangeGuard {
public:
    // `emulator` is 127.0.0.1:2020 in the program; tests pass an ephemeral port.
    // The log must outlive the link (script runs share ownership of both).
    ReaderLink(std::shared_ptr<LineStore> log, platform::Ipv4Endpoint emulator = cardlink::kCardEmulator);
    ~ReaderLink() override;
    ReaderLink(const ReaderLink&) = delete;
    ReaderLink& operator=(const ReaderLink&) = delete;

    // Runs inside the step that brings the link up, with link_lock held, between the
    // connected message and the ready banner: the program starts "simuscript.txt" there.
    // It must not wait for an exchange (start a thread instead). Set before the first step.
    void set_link_up_handler(std::function<void()> handler);

    // One supervisor step: the card reader window's timer tick. Returns at once while
    // another step is in progress; may wait up to 100 ms for a pending connect and for an
    // exchange in flight on another thread.
    void supervisor_step();

    // A request from outside the program to drop and rebuild the link: Ready becomes Dropping,
    // any other state is left alone.
    void request_drop();

    // The longest the window thread waits for link_lock; a script's exchange may hold it
    // for as long as the card takes to answer, or forever.
    static constexpr std::chrono::milliseconds kWindowLockWait{50};

    // The card reader window's timer tick: a pending drop request, then one supervisor step.
    // When link_lock stays busy beyond kWindowLockWait, both are left pending and run as
    // soon as the exchange in progress ends, before the next exchange is admitted (or at
    // the next tick when no exchange follows).
    void tick();
    // The outside drop request as the window thread receives it: taken at once when
    // link_lock comes free within kWindowLockWait, else left pending like a tick.
    void post_drop_request();

    // The card reader window is going away, or a transfer gives up on a card that does not
    // answer: wakes an exchange that waits on the link,
    // closes the socket, forgets pending work and returns to Idle, so every exchange is
    // refused until steps start again. Call from the thread that drives the steps.
    void close();

    // The workbench's exchange_apdu: -1 unless the link is Ready (also when the exchange
    // fails), else the reply length. The reply lands at the start of `buffer` only when
    // complete.
    int exchange_apdu(std::span<std::uint8_t> buffer, int length);

    ReaderLinkState state() const { return state_.load(); }
    // Callable from any thread; settled at the end of every step, drop, close and exchange.
    LinkStatus status() const { return status_.load(); }
    // Called, from whichever thread changed it, each time status() changes; it must not
    // wait (the link's lock may be held). An empty function removes it.
    void set_status_listener(std::function<void()> listener);

    bool ready_banner_pending() const;
    bool has_socket() const;
    // The card link's socket, kNoSocket when there is none.
    platform::SocketHandle link_socket() const;

    // ExchangeGuard: admit holds link_lock through the whole exchange; finish releases it.
    // Both first run the work the window thread left pending.
    platform::SocketHandle admit() override;
    void finish() override;

private:
    void step_in_state(std::unique_lock<std::recursive_mutex>& lock);
    void step_connecting(std::unique_lock<std::recursive_mutex>& lock);
    void step_ready();
    // With link_lock held.
    void run_pending_work();
    // With link_lock held: status() from the state, the socket and the exchange in flight.
    void publish_status();
    // Takes link_lock if it comes free within kWindowLockWait.
    std::unique_lock<std::recursive_mutex> lock_for_the_window();

    std::shared_ptr<LineStore> log_;
    platform::Ipv4Endpoint emulator_;
    std::function<void()> on_link_up_;

    // Re-entrant: the exchange that holds it runs the pending work, a whole step included.
    mutable std::recursive_mutex link_lock_;
    // Set by the window thread when link_lock stayed busy; taken by whoever holds it next.
    std::atomic<bool> drop_pending_{false};
    std::atomic<bool> step_pending_{false};
    // Written only with link_lock held; read without it only by the first test of a step.
    std::atomic<ReaderLinkState> state_{ReaderLinkState::Idle};
    cardlink::LinkSocket link_socket_;
    bool ready_banner_pending_ = false;
    bool exchanging_ = false;  // with link_lock held
    std::atomic<LinkStatus> status_{LinkStatus::NoCard};
    // A lock of its own, so that removing the listener never waits for an exchange.
    std::mutex listener_lock_;
    std::function<void()> status_listener_;
};

}  // namespace workbench
