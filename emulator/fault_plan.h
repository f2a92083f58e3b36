#pragma once
// The faults armed through the control channel, shared by every link of one card. Each
// exchange, on any link, takes the next step of the plan: which faults hit it. Exchanges are
// counted across all links in the order their replies are ready.

#include "emulator/bytes.h"
#include "emulator/fault_command.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace emulator {

// What the faults make of one exchange.
struct ExchangeFaults {
    std::chrono::milliseconds delay{0};
    bool stall = false;
    std::optional<std::uint16_t> status_word;  // the reply becomes these two bytes alone
    bool garbage = false;                      // the reply's bytes become random ones
    std::optional<std::size_t> truncate_to;
    bool drop_link = false;  // part of the reply leaves, then the link closes
};

class FaultPlan {
public:
    using Log = std::function<void(const std::string&)>;
    explicit FaultPlan(Log log = {});

    // Arms a fault (delay, stall, answer, truncate, drop-link, garbage); the answer line's text.
    std::string arm(const FaultCommand& command);
    void clear();
    // What is armed and the counters, one line each.
    std::string status() const;

    // Counts one exchange and says which faults hit it, logging each.
    ExchangeFaults next_exchange(unsigned connection);
    // Changes the reply as the faults say (status word, garbage, truncation).
    void apply(const ExchangeFaults& faults, Bytes& reply);

    // Waits that long, or (for a stall, nullopt) until released; false when released early
    // or stopping was set. Any number of threads may wait at once.
    bool pause(std::optional<std::chrono::milliseconds> duration, const std::atomic<bool>& stopping);
    // Ends every pause: the card goes, or a server stops (set its stopping flag first).
    void release_waits();

    void count_removal();
    const Log& log() const { return log_; }

private:
    struct Armed {
        FaultCommand command;
        unsigned long long first = 0;  // the exchange number it first hits
        unsigned left = 0;             // 0 with command.times 0: every exchange
    };

    static std::string describe(const FaultCommand& command);
    void note(const std::string& text) const;

    Log log_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    unsigned long long release_generation_ = 0;
    unsigned long long exchanges_ = 0;
    unsigned long long faults_fired_ = 0;
    unsigned long long removals_ = 0;
    std::optional<Armed> delay_;
    std::list<Armed> armed_;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace emulator
