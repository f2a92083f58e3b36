#pragma once
// The states of each program's card link. The two supervisors run different machines, so
// each has its own set. The states are only ever compared by name (nothing prints, stores or
// sends their numbers), so they carry none. In both, Ready is the one state in which exchanges
// are admitted.

namespace cardlink {

// oskaro's link, driven by its supervisor thread's 100 ms passes.
enum class SupervisedLinkState {
    Stopped,         // closed by the supervisor, whose thread has ended
    Starting,        // set at start; the next pass connects
    Lost,            // found dead; the next pass connects
    Connecting,      // a connection attempt whose failure is announced
    WaitingForCard,  // attempts repeat without a message
    Connected,       // announce the card and run the start-up script
    Ready,           // up and idle; tested every pass
    Stopping,        // the supervisor closes the link and ends
    Busy,            // an exchange is in flight
};

// quorvik's link, driven by the card reader window's one-second ticks.
enum class TickedLinkState {
    Idle,        // no link; the next tick announces and starts a connect
    Connecting,  // a connect is pending, or must be started again on a new socket
    Ready,       // up; tested every tick
    Dropping,    // found dead or asked to drop; the next tick goes on to Closing
    Busy,        // a tick's step is in progress
    Closing,     // the next tick closes the socket
};

}  // namespace cardlink
