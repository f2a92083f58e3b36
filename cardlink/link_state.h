#pragma once
// The states of each program's card link. The two supervisors run different machines, so
// each has its own set; the numbers are the values each program has always used for them.
// In both, Ready is the one state in which exchanges are admitted.

#include <cstdint>

namespace cardlink {

// oskaro's link, driven by its supervisor thread's 100 ms passes. 9 is not used.
enum class SupervisedLinkState : int {
    Stopped = 1,         // closed by the supervisor, whose thread has ended
    Starting = 2,        // set at start; the next pass connects
    Lost = 3,            // found dead; the next pass connects
    Connecting = 4,      // a connection attempt whose failure is announced
    WaitingForCard = 5,  // attempts repeat without a message
    Connected = 6,       // announce the card and run the start-up script
    Ready = 7,           // up and idle; tested every pass
    Stopping = 8,        // the supervisor closes the link and ends
    Busy = 10,           // an exchange is in flight
};

// quorvik's link, driven by the card reader window's one-second ticks.
enum class TickedLinkState : std::int32_t {
    Idle = 0,        // no link; the next tick announces and starts a connect
    Connecting = 2,  // a connect is pending, or must be started again on a new socket
    Ready = 5,       // up; tested every tick
    Dropping = 6,    // found dead or asked to drop; the next tick goes on to Closing
    Busy = 15,       // a tick's step is in progress
    Closing = 99,    // the next tick closes the socket
};

}  // namespace cardlink
