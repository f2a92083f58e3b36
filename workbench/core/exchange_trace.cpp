#include "workbench/core/exchange_trace.h"

#include "hex/dump.h"
#include "iso7816/apdu_text.h"
#include "iso7816/status_words.h"
#include "workbench/core/clock.h"
#include "workbench/core/debug_options.h"

namespace workbench {

std::string trace_line(std::chrono::milliseconds took, int result, std::span<const std::uint8_t> reply,
                       std::string_view instruction) {
    std::string line = "Trace: " + std::to_string(took.count()) + " ms, ";
    if (result < 0 || reply.size() < 2) {
        line += "no reply";
    } else {
        line += hex::joined(reply.last(2)) + " " + iso7816::reply_meaning(reply);
    }
    if (!instruction.empty()) line += " [" + std::string(instruction) + "]";
    return line + "\r\n";
}

ExchangeTrace::ExchangeTrace(const DebugOptions& options, Clock& clock, std::span<const std::uint8_t> command)
    : clock_(clock), on_(options.trace.load() != 0), instruction_(iso7816::command_name(command)) {
    if (on_) start_ = clock_.now();
}

std::string ExchangeTrace::finish(int result, std::span<const std::uint8_t> reply) const {
    if (!on_) return {};
    return trace_line(clock_.now() - start_, result, reply, instruction_);
}

}  // namespace workbench
