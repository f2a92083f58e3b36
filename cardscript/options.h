#pragma once
// cardscript's command line.

#include "emulator/control_address.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardscript {

enum class Route { Emulator, Reader, Framed, Pcsc };

inline constexpr platform::Ipv4Endpoint kDefaultEmulator = platform::loopback(platform::kRawLinkPort);
inline constexpr std::chrono::milliseconds kDefaultWait{5000};

struct Options {
    Route route = Route::Emulator;
    platform::Ipv4Endpoint endpoint = kDefaultEmulator;
    std::string pcsc_reader;  // --pcsc[=READER]: empty for the first reader with a card
    std::chrono::milliseconds wait = kDefaultWait;
    std::optional<std::string> junit_file;
    std::optional<std::string> capture_file;          // --capture: a pcapng capture of every exchange
    bool explain = false;                             // --explain: every exchange also told field by field
    bool verbose = false;                             // --verbose: what it connects to and how each script ends
    std::optional<std::string> log_file;              // --log: those lines and the debug ones, after the time
    std::optional<std::string> tap_file;              // --tap: a TAP version 13 report
    std::optional<emulator::ControlAddress> control;  // --control: cardemu's control channel, for "/card" lines
    std::vector<std::string> scripts;
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name. "--help" or "-h" anywhere wins over everything
// else, then "--version".
platform::Result<Options> parse_options(const std::vector<std::string_view>& arguments);

// --emulator, --reader and --framed take "HOST:PORT" as platform::parse_endpoint reads it, the
// port required ("127.0.0.1:2020" or "localhost:8080").
using platform::parse_endpoint;

extern const char* const kHelpText;

// "cardscript VERSION" and a line end.
std::string version_text();

}  // namespace cardscript
