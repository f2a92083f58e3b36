/*
 * Joins the fault plans and servers of the cards to one source of commands. start() makes a
 * dispatcher for each card and a CardSetControl over them, then feeds it from standard input or
 * from a ControlChannel. The servers are held by bare pointer, so they must outlive the session.
 */
#include "emulator/control_session.h"

namespace emulator {
namespace {

CardPresence presence_of(std::vector<Server*> links) {
    CardPresence presence;
    presence.remove = [links] {
        for (Server* link : links) link->stop("the card is removed");
    };
    presence.insert = [links] {
        bool all = true;
        // start() stands on the left of && so that each link is tried even after one has failed.
        for (Server* link : links) all = link->start() && all;
        return all;
    };
    return presence;
}

}  // namespace

platform::Result<std::unique_ptr<ControlSession>> ControlSession::start(const std::string& where,
                                                                        std::vector<ControlledCard> cards,
                                                                        Print print_answer) {
    std::unique_ptr<ControlSession> session(new ControlSession);
    for (ControlledCard& card : cards)
        session->dispatchers_.push_back(
            std::make_shared<ControlDispatcher>(card.plan, presence_of(std::move(card.links)), card.plan->log()));
    auto target = std::make_shared<CardSetControl>(session->dispatchers_);
    if (where == "-") {
        read_control_lines_from_stdin(std::move(target), std::move(print_answer));
        return session;
    }
    auto channel = ControlChannel::open(where, std::move(target));
    if (!channel) return platform::Failure{"cannot open the control channel: " + channel.failure().message(), {}};
    session->channel_ = std::move(channel.value());
    return session;
}

ControlSession::~ControlSession() {
    // Stopping the channel first means no client is in the middle of a command when the
    // dispatchers close. The standard input thread may live on; its later commands are answered
    // with an error.
    if (channel_) channel_->stop();
    for (auto& dispatcher : dispatchers_) dispatcher->close();
}

}  // namespace emulator
