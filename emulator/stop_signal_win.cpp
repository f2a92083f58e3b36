#include "emulator/stop_signal.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace emulator {
namespace {

// Windows ends the process as soon as the handler returns from a console close, log-off
// or shutdown event (or after a few seconds): the handler waits longer than that, so the
// main thread's orderly stop finishes first.
constexpr auto kCloseGrace = std::chrono::seconds(30);

std::mutex stop_lock;
std::condition_variable stop_requested;
int stop_signal_number = 0;

BOOL WINAPI on_console_event(DWORD event) {
    const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) return FALSE;
    {
        std::lock_guard lock(stop_lock);
        if (stop_signal_number == 0) stop_signal_number = closing ? SIGTERM : SIGINT;
    }
    stop_requested.notify_all();
    if (closing) std::this_thread::sleep_for(kCloseGrace);
    return TRUE;
}

}  // namespace

// The console calls the handler on a thread of its own, so nothing needs to be set up
// before other threads start; the call only has to come before the wait.
void block_stop_signals() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

int wait_for_stop_signal() {
    std::unique_lock lock(stop_lock);
    stop_requested.wait(lock, [] { return stop_signal_number != 0; });
    return stop_signal_number;
}

}  // namespace emulator
