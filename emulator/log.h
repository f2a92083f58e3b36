#pragma once
// The --log lines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace emulator {

// "05:31:02.123" in UTC.
std::string format_time_of_day(std::chrono::system_clock::time_point when);

// The longest well-formed command (5 + 255 data bytes + Le); garbage beyond it is counted, not shown.
inline constexpr std::size_t kLoggedCommandBytes = 261;

// "05:31:02.123 #1 > 00 B0 00 00 02 < 41 42 90 00 (success) [READ BINARY]": time,
// connection, command, reply, what the status word at the end of the reply means, and the
// command's instruction where ISO 7816-4 names it.
std::string format_apdu_line(std::chrono::system_clock::time_point when, unsigned connection,
                             std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply);

}  // namespace emulator
