// kit-pcsc-run: runs a command beside a private pcscd and N emulated cards, then tears it
// all down and exits with the command's status.
#include "pcscrun/options.h"
#include "pcscrun/private_stack.h"
#include "pcscrun/processes.h"
#include "platform/socket.h"
#include "kit_version.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kUsageError = 2;
constexpr int kStackFailed = 125;     // as env(1) and timeout(1) report their own failure
constexpr int kSignalExitBase = 128;  // a shell's status for a run ended by a signal
// How long the command may take to end after a forwarded signal before it is killed.
constexpr std::chrono::milliseconds kForwardedSignalBound = 10s;
constexpr std::chrono::milliseconds kWaitSlice = 200ms;

// Waits for the command, forwarding termination signals to it; its wait status.
int run_command(pid_t command) {
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    for (;;) {
        if (std::optional<int> status = pcscrun::ended(command)) return *status;
        const int signal = pcscrun::wait_signal(kWaitSlice);
        if (signal != 0 && signal != SIGCHLD) {
            ::kill(command, signal);
            if (!kill_at) kill_at = std::chrono::steady_clock::now() + kForwardedSignalBound;
        }
        if (kill_at && std::chrono::steady_clock::now() > *kill_at) ::kill(command, SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = pcscrun::parse_options(arguments);
    if (!parsed) {
        std::fprintf(stderr, "kit-pcsc-run: %s\n%s", parsed.failure().message().c_str(), pcscrun::kHelpText);
        return kUsageError;
    }
    const pcscrun::Options& options = parsed.value();
    if (options.help) {
        std::fputs(pcscrun::kHelpText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kit-pcsc-run %s\n", kit::kVersion);
        return 0;
    }
    pcscrun::block_signals();
    platform::start_network();
    int status = 0;
    {
        pcscrun::PrivateStack stack;
        std::string error = stack.start(options);
        if (!error.empty()) {
            std::fprintf(stderr, "kit-pcsc-run: %s\n", error.c_str());
            return stack.interrupted_by() != 0 ? kSignalExitBase + stack.interrupted_by() : kStackFailed;
        }
        pcscrun::Spawn command;
        command.argv = options.command;
        command.environment = {"PCSCLITE_CSOCK_NAME=" + stack.socket_path()};
        const pid_t pid = pcscrun::spawn(command);
        if (pid < 0) {
            std::fprintf(stderr, "kit-pcsc-run: cannot start %s\n", options.command.front().c_str());
            return kStackFailed;
        }
        status = run_command(pid);
    }
    return pcscrun::exit_code(status);
}
