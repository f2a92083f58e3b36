#pragma once
// cardemu's --control as a whole: the fault plan's commands and the card's presence, from a
// local socket or from standard input ("-"), over the links that are listening.

#include "emulator/control_channel.h"
#include "emulator/server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace emulator {

class ControlSession {
public:
    using Print = std::function<void(const std::string&)>;
    // links: the servers that listen now; remove stops them all, insert starts them again.
    // log: where fault and control notes go (none: not logged).
    static platform::Result<std::unique_ptr<ControlSession>> start(const std::string& where,
                                                                   std::shared_ptr<FaultPlan> plan,
                                                                   std::vector<Server*> links, Print print_answer);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

private:
    ControlSession() = default;
    std::shared_ptr<ControlDispatcher> dispatcher_;
    std::unique_ptr<ControlChannel> channel_;
};

}  // namespace emulator
