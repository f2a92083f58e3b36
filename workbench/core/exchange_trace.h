#pragma once
// The Trace option's line for one exchange: how long it took on the monotonic clock, what
// the card's status word means and which instruction the command was.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace workbench {

class Clock;
struct DebugOptions;

// "Trace: 12 ms, 90 00 success [SELECT]\r\n"; for a refused or failed exchange (result < 0)
// "Trace: 12 ms, no reply [SELECT]\r\n". The instruction's name (iso7816::command_name)
// comes last, and only when there is one.
std::string trace_line(std::chrono::milliseconds took, int result, std::span<const std::uint8_t> reply,
                       std::string_view instruction = {});

// Times one exchange when Trace is on at its start. Both parts outlive it.
class ExchangeTrace {
public:
    // command: the command about to go; its instruction is noted now, since the reply may be
    // received over it.
    ExchangeTrace(const DebugOptions& options, Clock& clock, std::span<const std::uint8_t> command = {});
    // The trace line for the exchange's result, or empty when Trace was off.
    std::string finish(int result, std::span<const std::uint8_t> reply) const;

private:
    Clock& clock_;
    bool on_;
    std::chrono::milliseconds start_{0};
    std::string_view instruction_;
};

}  // namespace workbench
