#include "pcsc/driver_log.h"

#include "hex/dump.h"

extern "C" {
#include <debuglog.h>
}

#include <cstdio>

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

}  // namespace

void log_line(LogLevel level, const std::string& text) {
    auto* pcscd_log = &log_msg;
    if (pcscd_log != nullptr) {
        pcscd_log(pcscd_priority(level), "%s%s", kLead, text.c_str());
    } else if (level == LogLevel::Error) {
        std::fprintf(stderr, "%s%s\n", kLead, text.c_str());
    }
}

void log_apdu(const std::string& reader, char direction, std::span<const std::uint8_t> bytes) {
    if (&log_msg == nullptr) return;
    std::string text = reader + ": ";
    text += direction;
    text += ' ';
    text += hex::joined(bytes);
    log_line(LogLevel::Debug, text);
}

}  // namespace pcsc
