#include "logging/log.h"

namespace logging {

void Log::add(std::shared_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }

void Log::write(Level level, std::string_view line) const {
    for (const auto& sink : sinks_) sink->write(level, line);
}

}  // namespace logging
