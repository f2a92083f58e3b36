#pragma once
// Where log lines go: a stream, a file, pcscd's own log. A sink takes one whole line at a
// time (without its line end) and may be written to from any thread.

#include "logging/level.h"

#include <string_view>

namespace logging {

class Sink {
public:
    virtual ~Sink() = default;
    // Writes the line when the sink shows its level; drops it otherwise.
    virtual void write(Level level, std::string_view line) = 0;
};

}  // namespace logging
