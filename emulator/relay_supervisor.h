#pragma once
// Watches the relayed card and turns the raw link on and off with it. While a card is in
// the reader the server listens and relays; once it is removed, or its reader or the PC/SC
// service goes away, every client link is closed and the server stops listening until a
// card is back. Clients then find no listener, which their supervisors show as "no card";
// a listener that accepted and closed at once would look like a card inserted and removed
// over and over. After a removal a card counts as back only once the PC/SC service has seen
// a card come (its reader's event count has moved): an exchange may find the card gone
// before the service does, and a connection made meanwhile would reach no card.

#include "emulator/card_relay.h"
#include "emulator/server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace emulator {

class RelaySupervisor {
public:
    struct Look {
        bool serving = false;
        PcscProblem problem = PcscProblem::None;  // why not serving, unless cannot_listen
        std::string detail;
        bool cannot_listen = false;  // a card is there but the port cannot be had
    };

    // relay and server must outlive the supervisor. note hears when serving starts and ends
    // and, while watching, each new reason for waiting.
    // A card the service still shows unchanged this long after an exchange found it gone is
    // taken as never gone (a service that sees no removal at all).
    static constexpr std::chrono::milliseconds kRemovalUnseenBound{3000};
    // Once an exchange has found the card gone, the links stay this long after the last
    // 6F 00 given for it, so that the reply leaves before its link closes; at most ten times
    // this in all, however many commands keep coming.
    static constexpr std::chrono::milliseconds kGoneReplyGrace{50};

    RelaySupervisor(CardRelay& relay, Server& server, std::string wanted_reader,
                    std::function<void(const std::string&)> note,
                    std::chrono::milliseconds removal_unseen_bound = kRemovalUnseenBound);
    ~RelaySupervisor();
    RelaySupervisor(const RelaySupervisor&) = delete;
    RelaySupervisor& operator=(const RelaySupervisor&) = delete;

    // One look at the card: starts serving when a card has come, stops when it has gone.
    // Not to be called while watching.
    Look step();
    // Takes a look every interval on a thread of its own, until stop_watching (or the end).
    // told: the reason for waiting the user already knows of, so it is not noted again.
    void start_watching(std::chrono::milliseconds interval, PcscProblem told = PcscProblem::None);
    void stop_watching();

    // "waiting for a card in the reader (...)" and the like, for a look that is not serving.
    std::string waiting_note(const Look& look) const;

private:
    // The card last served and when it went, while no new card has been seen since.
    struct Removal {
        std::string reader;
        std::uint32_t reader_events = 0;
        std::chrono::steady_clock::time_point at;
    };

    void watch(std::stop_token stop, std::chrono::milliseconds interval, PcscProblem told);
    void wake();
    void let_gone_replies_leave();
    bool removal_still_unseen();
    std::string where() const;

    CardRelay& relay_;
    Server& server_;
    std::string wanted_reader_;
    std::function<void(const std::string&)> note_;
    std::chrono::milliseconds removal_unseen_bound_;
    ConnectedCard card_;
    bool serving_ = false;
    std::optional<Removal> removal_;
    std::mutex wake_mutex_;
    std::condition_variable_any wake_;
    bool woken_ = false;  // under wake_mutex_: a look is wanted before the interval is up
    std::jthread watcher_;
};

}  // namespace emulator
