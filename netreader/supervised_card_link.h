#pragma once
// The network reader's policy over the shared card-link layer: a supervisor thread that
// connects to the card emulator, announces the card, runs the start-up script at each
// link-up, tests the idle link every pass, rebuilds it after a loss and closes it at the
// end. Its state is also the gate through which exchange_apdu admits one exchange at a
// time, refusing (not queueing) one that comes while another is in flight.

#include "cardlink/exchange.h"
#include "cardlink/link_socket.h"
#include "cardlink/link_state.h"
#include "script/apdu_link.h"
#include "netreader/console.h"
#include "platform/socket.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace netreader {

using LinkState = cardlink::SupervisedLinkState;

struct CardLinkSettings {
    platform::Ipv4Endpoint emulator = cardlink::kCardEmulator;
    std::chrono::milliseconds pass_pause{100};   // after each pass
    int connect_wait_ms = 1000;                  // for each connection attempt
    std::chrono::milliseconds stop_pause{1000};  // after the supervisor thread has ended
};

class CardLink final : public cardlink::ExchangeGuard, public script::ApduLink {
public:
    using LinkUp = std::function<void(CardLink&)>;
    // on_link_up runs on the supervisor thread with the card-link lock held, right after
    // the link has become Ready (the program runs "simuscript.txt" there).
    CardLink(Console& console, LinkUp on_link_up, CardLinkSettings settings = {});
    ~CardLink() override;
    CardLink(const CardLink&) = delete;
    CardLink& operator=(const CardLink&) = delete;

    // Sets Starting; call once before the supervisor thread is started.
    void start_card_link();
    // Starts the supervisor thread, which runs link_supervisor().
    void start_supervisor_thread();
    // The supervisor thread's body: passes until Stopping has been handled.
    void link_supervisor();
    // Sets Stopping, waits for the supervisor thread to end, then pauses stop_pause.
    // Without a supervisor thread it closes the link itself. Afterwards the state is
    // Stopped and no socket is open.
    void stop_card_link();

    Console& console() { return console_; }
    LinkState state() const;
    bool has_socket() const;

    // ExchangeGuard
    platform::SocketHandle admit() override;
    void finish() override;

private:
    // The network reader's exchange: -1 when the link is not Ready (or another exchange is
    // in flight) or the exchange fails, else the reply length.
    int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) override;
    // One pass with the lock held; false once Stopping has been handled.
    bool run_pass(std::unique_lock<std::recursive_mutex>& lock);

    Console& console_;
    LinkUp on_link_up_;
    CardLinkSettings settings_;
    // The card-link lock, over the state and the socket. Re-entrant: the start-up script's
    // exchanges take it again on the supervisor's thread. Taken before the console lock,
    // never after it.
    mutable std::recursive_mutex lock_;
    LinkState state_ = LinkState::Stopped;
    cardlink::LinkSocket socket_;
    std::thread supervisor_;
};

// The shared connect with its whole wait at once: 1 when connected within milliseconds
// (socket left blocking), 0 when not.
int connect_with_timeout(platform::Socket& socket, const platform::Ipv4Endpoint& peer, int milliseconds);

}  // namespace netreader
