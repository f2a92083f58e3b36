#include "emulator/stop_signal.h"

#include <csignal>
#include <pthread.h>

namespace emulator {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// Blocked signals are taken synchronously with sigwait: no handler runs, so nothing needs
// to be async-signal-safe, and threads started later inherit the mask.
void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_stop_signal() {
    sigset_t set = stop_signals();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {}
    return signal_number;
}

}  // namespace emulator
