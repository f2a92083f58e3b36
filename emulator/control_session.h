#pragma once
// cardemu's --control as a whole: each card's fault plan and presence, from a local socket, a
// loopback port or standard input ("-"), over the links that are listening.

#include "emulator/control_channel.h"
#include "emulator/server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace emulator {

// One card under control: its faults, and the servers that listen for it now (remove stops
// them all, insert starts them again).
struct ControlledCard {
    std::shared_ptr<FaultPlan> plan;
    std::vector<Server*> links;
};

class ControlSession {
public:
    using Print = std::function<void(const std::string&)>;
    // Fault and control notes go to each plan's log (none: not logged). With several cards a
    // command names its card ("card K remove", see CardSetControl).
    static platform::Result<std::unique_ptr<ControlSession>> start(const std::string& where,
                                                                   std::vector<ControlledCard> cards,
                                                                   Print print_answer);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // The loopback port the commands come to; 0 for a local socket or standard input.
    std::uint16_t port() const { return channel_ ? channel_->port() : std::uint16_t{0}; }

private:
    ControlSession() = default;
    std::vector<std::shared_ptr<ControlDispatcher>> dispatchers_;
    std::unique_ptr<ControlChannel> channel_;
};

}  // namespace emulator
