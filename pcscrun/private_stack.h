#pragma once
// A private PC/SC stack: a temporary folder with pcscd's socket and its reader entries,
// N card emulators on free loopback ports, and pcscd itself in the foreground, handed its
// listening socket the systemd way so that it never touches the system's socket. Torn down
// (children ended, folder removed) by the destructor.

#include "pcscrun/options.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pcscrun {

class PrivateStack {
public:
    PrivateStack() = default;
    ~PrivateStack();
    PrivateStack(const PrivateStack&) = delete;
    PrivateStack& operator=(const PrivateStack&) = delete;

    // Starts everything and waits until pcscd lists every reader with its card present. An
    // error text when something could not be started (the logs of the helpers appended), or
    // when a termination signal came first (then interrupted_by() names it).
    std::string start(const Options& options);
    // The termination signal that ended start(), or 0.
    int interrupted_by() const { return interrupted_by_; }

    // The value for PCSCLITE_CSOCK_NAME.
    const std::string& socket_path() const { return socket_path_; }
    // False once pcscd has ended.
    bool pcscd_running();

private:
    std::string logs() const;
    // Waits one poll pause; true when a termination signal came meanwhile.
    bool pause_interrupted();

    std::filesystem::path folder_;
    std::string socket_path_;
    std::vector<pid_t> emulators_;
    pid_t pcscd_ = -1;
    int interrupted_by_ = 0;
};

}  // namespace pcscrun
