#pragma once
// cardemu --replay: the program around a replayed card.

#include "emulator/exchange_taps.h"
#include "emulator/options.h"
#include "emulator/relay_mode.h"
#include "emulator/server.h"

namespace emulator {

// Plays the card of options.replay_file on server_options' endpoint until a stop signal
// (the stop signals must already be blocked), and on framed_options' endpoint too when the
// recording has power-ups of the framed link; taps, when given, also get every exchange. A
// command the recording does not have is answered 6F 00 and told in one line on standard
// error (and in the log with --log). Exit status: 0 after a signal, 1 when the recording
// cannot be read or the port cannot be had, or with --strict when any command diverged.
int run_replay_mode(const Options& options, ServerOptions server_options, ServerOptions framed_options,
                    const LinePrinter& print_line, ExchangeTaps* taps);

}  // namespace emulator
