#pragma once
// cardemu --pcsc: the program around the relay.

#include "emulator/exchange_taps.h"
#include "emulator/options.h"
#include "emulator/server.h"

#include <cstdio>
#include <functional>
#include <string>

namespace emulator {

using LinePrinter = std::function<void(std::FILE* stream, const std::string& line)>;

// Relays server_options' endpoint to the card in the reader options name (the first when
// none is named) until a stop signal; the stop signals must already be blocked. The exit
// status: 0 after a signal; 1 with one line on standard error when there is no PC/SC service,
// no reader, no reader of that name, or the port cannot be had. taps, when given, also get
// every exchange and the relayed card's ATR.
int run_relay_mode(const Options& options, ServerOptions server_options, const LinePrinter& print_line,
                   ExchangeTaps* taps = nullptr);

}  // namespace emulator
