#pragma once
// The programs around ViccClient (cardemu --vicc) and VpcdServer (cardemu --vpcd and
// --vpcd-connect).

#include "emulator/card_host.h"
#include "emulator/options.h"
#include "emulator/relay_mode.h"
#include "emulator/server.h"

#include <memory>

namespace emulator {

// Puts host's card in the virtual reader options.vicc names until a stop signal (already
// blocked); exit status 0.
int run_vicc_mode(const Options& options, std::shared_ptr<CardHost> host, const ServerOptions& logging,
                  const LinePrinter& print_line);

// Serves the cards that come to options.vpcd_card on raw (and framed, when it has an
// endpoint) until a stop signal (already blocked). Exit status 0, or 1 with one line on
// standard error when a port cannot be had.
int run_vpcd_mode(const Options& options, ServerOptions raw, std::optional<ServerOptions> framed,
                  const LinePrinter& print_line);

}  // namespace emulator
