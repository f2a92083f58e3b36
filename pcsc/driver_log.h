#pragma once
// The driver's log: each line goes to pcscd's own log, as hardware readers' drivers do, so
// `pcscd -f -i` shows what the driver decides (link opened, lost, timed out, reset, commands
// refused) and `pcscd -f -d` also every APDU. Outside pcscd (the unit tests) only errors
// reach standard error.

#include "logging/level.h"
#include "logging/log.h"
#include "logging/sink.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pcsc {

using LogLevel = logging::Level;

// A sink into pcscd's log at pcscd's matching level (pcscd itself chooses which levels it
// shows: Info and Error with --info, Debug too with --debug), each line after "kit_ifd: ".
class PcscdSink : public logging::Sink {
public:
    void write(logging::Level level, std::string_view line) override;
};

// Whether the driver runs inside pcscd (whose log function it then finds).
bool inside_pcscd();

// The driver's log: pcscd's inside pcscd, else standard error for errors alone.
const logging::Log& driver_log();

void log_line(LogLevel level, const std::string& text);

// "> 00 B0 00 00 02" and "< 01 02 90 00": the APDUs, at the debug level.
void log_apdu(const std::string& reader, char direction, std::span<const std::uint8_t> bytes);

}  // namespace pcsc
