#pragma once
// cardemu --control: one-line commands that take the card out and put it back and arm the
// fault plan, from a local socket (cardemu-ctl) or from standard input. Every command gets an
// answer of one or more lines, the last of them "ok ..." or "error: ...".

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

namespace emulator {

// What removing and inserting the card does: closing and opening its links.
struct CardPresence {
    std::function<void()> remove;
    std::function<bool()> insert;  // false when a link cannot listen again
};

// Carries out command lines, from any number of threads at once.
class ControlDispatcher {
public:
    ControlDispatcher(std::shared_ptr<FaultPlan> plan, CardPresence presence, FaultPlan::Log log = {});
    ~ControlDispatcher();
    ControlDispatcher(const ControlDispatcher&) = delete;
    ControlDispatcher& operator=(const ControlDispatcher&) = delete;

    // The answer, ending with a line end.
    std::string execute(std::string_view line);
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

// Serves a local socket: each connection sends lines and reads their answers.
class ControlChannel {
public:
    static platform::Result<std::unique_ptr<ControlChannel>> open(const std::string& path,
                                                                  std::shared_ptr<ControlDispatcher> dispatcher);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;
    void stop();

private:
    struct Client {
        platform::Socket socket;
        std::thread thread;
        bool finished = false;  // under mutex_
    };
    ControlChannel(std::string path, platform::Socket listener, std::shared_ptr<ControlDispatcher> dispatcher);
    void accept_loop();
    void serve(Client& client);

    std::string path_;
    platform::Socket listener_;
    std::shared_ptr<ControlDispatcher> dispatcher_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::thread acceptor_;
};

// Reads command lines from standard input on a thread of its own, each answer printed with
// print; the thread ends at the end of input and is not waited for at exit.
void read_control_lines_from_stdin(std::shared_ptr<ControlDispatcher> dispatcher,
                                   std::function<void(const std::string&)> print);

}  // namespace emulator
