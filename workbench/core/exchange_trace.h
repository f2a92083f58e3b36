#pragma once
// The Trace option's line for one exchange: how long it took on the monotonic clock and
// what the card's status word means.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace workbench {

class Clock;
struct DebugOptions;

// "Trace: 12 ms, 90 00 success\r\n"; for a refused or failed exchange (result < 0)
// "Trace: 12 ms, no reply\r\n".
std::string trace_line(std::chrono::milliseconds took, int result, std::span<const std::uint8_t> reply);

// Times one exchange when Trace is on at its start. Both parts outlive it.
class ExchangeTrace {
public:
    ExchangeTrace(const DebugOptions& options, Clock& clock);
    // The trace line for the exchange's result, or empty when Trace was off.
    std::string finish(int result, std::span<const std::uint8_t> reply) const;

private:
    Clock& clock_;
    bool on_;
    std::chrono::milliseconds start_{0};
};

}  // namespace workbench
