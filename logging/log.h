#pragma once
// A program's log: the sinks its lines go to, each with its own threshold. Set up the sinks
// before the threads that write start; writing may then happen from any thread.

#include "logging/level.h"
#include "logging/sink.h"

#include <memory>
#include <string_view>
#include <vector>

namespace logging {

class Log {
public:
    void add(std::shared_ptr<Sink> sink);

    // The line goes to every sink (each shows it or not by its threshold).
    void write(Level level, std::string_view line) const;
    void error(std::string_view line) const { write(Level::Error, line); }
    void info(std::string_view line) const { write(Level::Info, line); }
    void debug(std::string_view line) const { write(Level::Debug, line); }

private:
    std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace logging
