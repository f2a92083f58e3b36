#pragma once
// cardemu --control: one-line commands that take the card out and put it back and arm the
// fault plan, from a local socket or loopback port (cardemu-ctl) or from standard input. Every command gets an
// answer of one or more lines, the last of them "ok ..." or "error: ...".

#include "emulator/control_address.h"
#include "emulator/fault_plan.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace emulator {

// What removing and inserting the card does: closing and opening its links.
struct CardPresence {
    std::function<void()> remove;
    std::function<bool()> insert;  // false when a link cannot listen again
};

// Carries out command lines, from any number of threads at once.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    // The answer, ending with a line end.
    virtual std::string execute(std::string_view line) = 0;
};

// One card's commands.
class ControlDispatcher : public ControlTarget {
public:
    ControlDispatcher(std::shared_ptr<FaultPlan> plan, CardPresence presence, FaultPlan::Log log = {});
    ~ControlDispatcher();
    ControlDispatcher(const ControlDispatcher&) = delete;
    ControlDispatcher& operator=(const ControlDispatcher&) = delete;

    std::string execute(std::string_view line) override;
    // No more commands; a pending re-insertion is dropped. Call before the links stop.
    void close();

private:
    std::string remove_card(std::optional<std::chrono::milliseconds> for_how_long);
    std::string insert_card();
    void reinsert_loop();
    void note(const std::string& text) const;

    std::shared_ptr<FaultPlan> plan_;
    CardPresence presence_;
    FaultPlan::Log log_;
    std::mutex mutex_;  // one command at a time touches the card's presence
    std::condition_variable wake_;
    bool closed_ = false;
    bool present_ = true;
    std::optional<std::chrono::steady_clock::time_point> reinsert_at_;
    std::thread reinserter_;
};

// The cards of one cardemu (--cards): "card K COMMAND" goes to card K. A line without
// "card K" goes to the only card when there is one; with several only "status" may go
// without it, and answers for every card, each line led by "card K: ".
class CardSetControl : public ControlTarget {
public:
    explicit CardSetControl(std::vector<std::shared_ptr<ControlDispatcher>> cards);
    std::string execute(std::string_view line) override;

private:
    std::string status_of_all();
    std::vector<std::shared_ptr<ControlDispatcher>> cards_;
};

// Serves a control address (control_address.h): each connection sends lines and reads their
// answers.
class ControlChannel {
public:
    // where: a local socket's path, or a loopback port (tcp:PORT).
    static platform::Result<std::unique_ptr<ControlChannel>> open(const std::string& where,
                                                                  std::shared_ptr<ControlTarget> target);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;
    void stop();
    // The loopback port it listens on; 0 for a local socket.
    std::uint16_t port() const { return port_; }

private:
    struct Client {
        platform::Socket socket;
        std::thread thread;
        bool finished = false;  // under mutex_
    };
    ControlChannel(ControlAddress address, platform::Socket listener, std::shared_ptr<ControlTarget> target);
    void accept_loop();
    void serve(Client& client);

    ControlAddress address_;
    std::uint16_t port_ = 0;
    platform::Socket listener_;
    std::shared_ptr<ControlTarget> target_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::thread acceptor_;
};

// Reads command lines from standard input on a thread of its own, each answer printed with
// print; the thread ends at the end of input and is not waited for at exit.
void read_control_lines_from_stdin(std::shared_ptr<ControlTarget> target,
                                   std::function<void(const std::string&)> print);

}  // namespace emulator
