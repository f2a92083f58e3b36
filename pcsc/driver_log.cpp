#include "pcsc/driver_log.h"

#include "hex/dump.h"
#include "logging/stream_sink.h"

extern "C" {
#include <debuglog.h>
}

#include <memory>

// pcscd exports log_msg for its drivers; a process without pcscd (a unit test) has none, so
// the driver refers to it weakly and finds it null there.
#pragma weak log_msg

namespace pcsc {
namespace {

constexpr const char* kLead = "kit_ifd: ";

int pcscd_priority(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return PCSC_LOG_DEBUG;
    case LogLevel::Info: return PCSC_LOG_INFO;
    case LogLevel::Error: break;
    }
    return PCSC_LOG_ERROR;
}

logging::Log make_driver_log() {
    logging::Log log;
    if (inside_pcscd()) {
        log.add(std::make_shared<PcscdSink>());
    } else {
        log.add(std::make_shared<logging::StreamSink>(
            stderr, logging::StreamFormat{logging::only(LogLevel::Error), {}, kLead}));
    }
    return log;
}

}  // namespace

void PcscdSink::write(logging::Level level, std::string_view line) {
    const std::string text(line);
    log_msg(pcscd_priority(level), "%s%s", kLead, text.c_str());
}

bool inside_pcscd() { return &log_msg != nullptr; }

const logging::Log& driver_log() {
    // Never destroyed: pcscd's threads may still log while the process runs its exit handlers.
    static const logging::Log* log = new logging::Log(make_driver_log());
    return *log;
}

void log_line(LogLevel level, const std::string& text) { driver_log().write(level, text); }

void log_apdu(const std::string& reader, char direction, std::span<const std::uint8_t> bytes) {
    // The hex text of every APDU is only worth making where pcscd may show it.
    if (!inside_pcscd()) return;
    std::string text = reader + ": ";
    text += direction;
    text += ' ';
    text += hex::joined(bytes);
    log_line(LogLevel::Debug, text);
}

}  // namespace pcsc
