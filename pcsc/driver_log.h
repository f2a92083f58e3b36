#pragma once
// The driver's log: each line goes to pcscd's own log, as hardware readers' drivers do, so
// `pcscd -f -i` shows what the driver decides (link opened, lost, timed out, reset, commands
// refused) and `pcscd -f -d` also every APDU. Outside pcscd (the unit tests) only errors
// reach standard error.

#include <cstdint>
#include <span>
#include <string>

namespace pcsc {

// pcscd's levels: it shows Info and Error by default with --info, Debug too with --debug.
enum class LogLevel { Debug, Info, Error };

void log_line(LogLevel level, const std::string& text);

// "> 00 B0 00 00 02" and "< 01 02 90 00": the APDUs, at the debug level.
void log_apdu(const std::string& reader, char direction, std::span<const std::uint8_t> bytes);

}  // namespace pcsc
