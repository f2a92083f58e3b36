#include "workbench/core/exchange_trace.h"

#include "hex/dump.h"
#include "iso7816/status_words.h"
#include "workbench/core/clock.h"
#include "workbench/core/debug_options.h"

namespace workbench {

std::string trace_line(std::chrono::milliseconds took, int result, std::span<const std::uint8_t> reply) {
    std::string line = "Trace: " + std::to_string(took.count()) + " ms, ";
    if (result < 0 || reply.size() < 2) return line + "no reply\r\n";
    return line + hex::joined(reply.last(2)) + " " + iso7816::reply_meaning(reply) + "\r\n";
}

ExchangeTrace::ExchangeTrace(const DebugOptions& options, Clock& clock)
    : clock_(clock), on_(options.trace.load() != 0) {
    if (on_) start_ = clock_.now();
}

std::string ExchangeTrace::finish(int result, std::span<const std::uint8_t> reply) const {
    if (!on_) return {};
    return trace_line(clock_.now() - start_, result, reply);
}

}  // namespace workbench
