#pragma once
// The workbench's notion of time: a monotonic clock and a sleep, behind an interface so
// that tests can drive script waits and elapsed times with a fake clock.

#include <chrono>
#include <memory>

namespace workbench {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin; never goes back when the wall clock is set.
    virtual std::chrono::milliseconds now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The process's steady clock and a real sleep. One shared instance.
std::shared_ptr<Clock> steady_clock();

}  // namespace workbench
