#pragma once
// Waiting for something another thread or process does: poll a condition until it holds
// or a bound passes. The bound is generous because CI runs the suite on a busy machine; a
// test that passes waits only as long as the event takes.
#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kGenerousWait{10'000};
inline constexpr std::chrono::milliseconds kPollInterval{5};

// True once condition() holds; false if it still does not when timeout has passed.
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds timeout = kGenerousWait,
                std::chrono::milliseconds poll = kPollInterval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testsupport
