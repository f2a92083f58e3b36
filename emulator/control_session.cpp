#include "emulator/control_session.h"

namespace emulator {

platform::Result<std::unique_ptr<ControlSession>> ControlSession::start(const std::string& where,
                                                                        std::shared_ptr<FaultPlan> plan,
                                                                        std::vector<Server*> links,
                                                                        Print print_answer) {
    CardPresence presence;
    presence.remove = [links] {
        for (Server* link : links) link->stop("the card is removed");
    };
    presence.insert = [links] {
        bool all = true;
        for (Server* link : links) all = link->start() && all;
        return all;
    };
    std::unique_ptr<ControlSession> session(new ControlSession);
    session->dispatcher_ = std::make_shared<ControlDispatcher>(plan, std::move(presence), plan->log());
    if (where == "-") {
        read_control_lines_from_stdin(session->dispatcher_, std::move(print_answer));
        return session;
    }
    auto channel = ControlChannel::open(where, session->dispatcher_);
    if (!channel) return platform::Failure{"cannot open the control socket: " + channel.failure().message(), {}};
    session->channel_ = std::move(channel.value());
    return session;
}

ControlSession::~ControlSession() {
    if (channel_) channel_->stop();
    if (dispatcher_) dispatcher_->close();
}

}  // namespace emulator
