/*
 * Provides real time to the workbench through one process-wide object, wrapping the standard
 * steady clock and thread sleep.
 */
#include "workbench/core/clock.h"

#include <thread>

namespace workbench {
namespace {

class SteadyClock final : public Clock {
public:
    std::chrono::milliseconds now() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
    // Built on the first call; the language makes this initialisation thread-safe.
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace workbench
