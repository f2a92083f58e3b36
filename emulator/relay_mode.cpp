#include "emulator/relay_mode.h"

#include "emulator/card_relay.h"
#include "emulator/pcsc_access.h"
#include "emulator/relay_supervisor.h"
#include "emulator/stop_signal.h"

#include <chrono>
#include <optional>

namespace emulator {
namespace {

// The same rhythm as the kit's link supervisors: a removal is seen within a tenth of a second.
constexpr std::chrono::milliseconds kCardLookInterval{100};

// The line that ends the program when the first look finds no way to a card at all.
std::optional<std::string> startup_error(const RelaySupervisor::Look& look, const Options& options,
                                         const Server& server) {
    if (look.cannot_listen)
        return "cannot listen on " + platform::to_string(server.endpoint()) + " (the port is taken, or not allowed)";
    switch (look.problem) {
    case PcscProblem::NoService: return "no PC/SC service (pcscd is not running, or cannot be reached)";
    case PcscProblem::NoReader: return "no PC/SC reader (the PC/SC service knows none)";
    case PcscProblem::ReaderNotFound:
        return "no PC/SC reader named '" + options.pcsc_reader + "' (" + look.detail + ")";
    default: return std::nullopt;
    }
}

}  // namespace

int run_relay_mode(const Options& options, ServerOptions server_options, const LinePrinter& print_line,
                   ExchangeTaps* taps) {
    auto note = [&print_line](const std::string& text) { print_line(stdout, "cardemu: " + text); };
    platform::start_network();
    // The port is checked at once, even while no card is in to make the server listen.
    if (!platform::bind_tcp_listener(server_options.endpoint).valid()) {
        print_line(stderr, "cardemu: cannot listen on " + platform::to_string(server_options.endpoint) +
                               " (the port is taken, or not allowed)");
        return 1;
    }
    server_options.atr.clear();  // the card's own ATR is told once per insertion instead

    std::unique_ptr<PcscAccess> access = make_system_pcsc_access();
    CardRelay relay(*access, note);
    if (taps) {
        taps->set_atr_source([&relay] { return relay.connected_atr(); });
        taps->attach(server_options);
    }
    Server server(relay.responders(), std::move(server_options));
    RelaySupervisor supervisor(relay, server, options.pcsc_reader, note);

    const RelaySupervisor::Look first = supervisor.step();
    if (!first.serving) {
        if (auto error = startup_error(first, options, server)) {
            print_line(stderr, "cardemu: " + *error);
            return 1;
        }
        note(supervisor.waiting_note(first));
    }
    if (taps) taps->begin();
    supervisor.start_watching(kCardLookInterval, first.problem);
    wait_for_stop_signal();
    supervisor.stop_watching();
    server.stop();
    relay.disconnect();
    print_line(stdout, "cardemu: stopped");
    return 0;
}

}  // namespace emulator
