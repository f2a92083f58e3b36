#pragma once
// The child processes kit-pcsc-run starts, and the signals it waits on.

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pcscrun {

// The signals that end kit-pcsc-run (forwarded to the command), kept blocked in
// kit-pcsc-run itself and awaited with sigtimedwait, so none arrives in the middle of a step.
// Children get them unblocked and at their defaults.
sigset_t termination_signals();
// The termination signals and SIGCHLD blocked for the rest of the run.
void block_signals();

struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=VALUE" added to the inherited environment
    std::optional<std::string> output;     // a file for standard output and error
    int listening_socket = -1;             // handed over as fd 3, the systemd way (LISTEN_FDS)
    bool helper = false;                   // own process group (a Ctrl+C at the terminal leaves it to the teardown)
                                           // and ended when kit-pcsc-run dies
    bool private_pcscd_run = false;        // a private /run/pcscd where one can be had (pcscd's pid file)
};

// The child's pid, or -1 when fork failed. A failed exec ends the child with 127.
pid_t spawn(const Spawn& what);

// SIGTERM, then SIGKILL when it has not ended within the bound; reaps it.
void stop_process(pid_t pid, std::chrono::milliseconds bound);

// The wait status of pid when it has ended (reaped), else nullopt. Never waits.
std::optional<int> ended(pid_t pid);

// The exit code a shell gives: the exit status, or 128 + the signal.
int exit_code(int wait_status);

// Waits up to `bound` for a termination signal or SIGCHLD; the signal, or 0.
int wait_signal(std::chrono::milliseconds bound);

}  // namespace pcscrun
