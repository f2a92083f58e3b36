#pragma once
// cardemu's output, through the kit's log: its messages (errors on standard error, the rest
// on standard output) and, with --log, the exchanges and notes, each after the time of day.

#include "logging/log.h"
#include "logging/time_of_day.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace emulator {

using logging::format_time_of_day;

// The longest well-formed command (5 + 255 data bytes + Le); garbage beyond it is counted, not shown.
inline constexpr std::size_t kLoggedCommandBytes = 261;

// "#1 > 00 B0 00 00 02 < 41 42 90 00 (success) [READ BINARY]": connection, command, reply,
// what the status word at the end of the reply means, and the command's instruction where
// ISO 7816-4 names it.
std::string format_apdu_entry(unsigned connection, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply);

// The same after the time of day: "05:31:02.123 #1 > 00 B0 00 00 02 < ...".
std::string format_apdu_line(std::chrono::system_clock::time_point when, unsigned connection,
                             std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply);

// cardemu's log: errors on standard error and information on standard output, as whole lines
// given with their "cardemu: "; with exchanges (--log) the debug lines too, on standard
// output after the time of day.
logging::Log program_log(bool exchanges);

}  // namespace emulator
