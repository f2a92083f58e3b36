#pragma once
// The time stamp log lines start with.

#include <chrono>
#include <string>

namespace logging {

// "05:31:02.123" in UTC.
std::string format_time_of_day(std::chrono::system_clock::time_point when);

}  // namespace logging
