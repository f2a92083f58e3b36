#include "emulator/vpcd_mode.h"

#include "emulator/stop_signal.h"
#include "emulator/vicc_client.h"
#include "emulator/vpcd_server.h"
#include "hex/dump.h"

namespace emulator {

int run_vicc_mode(const Options& options, std::shared_ptr<CardHost> host, const ServerOptions& logging,
                  const LinePrinter& print_line) {
    ViccClientOptions client_options;
    client_options.reader = *options.vicc;
    client_options.on_apdu = logging.on_apdu;
    client_options.on_note = [&print_line](const std::string& text) { print_line(stdout, "cardemu: " + text); };
    print_line(stdout, "cardemu: card ready for the reader at " + platform::to_string(*options.vicc) + ", ATR " +
                           hex::joined(host->atr()) + ", card " + options.card);
    ViccClient client(std::move(host), std::move(client_options));
    client.start();
    wait_for_stop_signal();
    client.stop();
    print_line(stdout, "cardemu: stopped");
    return 0;
}

int run_vpcd_mode(const Options& options, ServerOptions raw, std::optional<ServerOptions> framed,
                  const LinePrinter& print_line) {
    platform::start_network();
    // The links' ports are checked at once, even while no card is in to make them listen.
    const bool framed_given = options.framed_port.has_value();
    for (ServerOptions* link : {&raw, framed ? &*framed : nullptr}) {
        if (!link || platform::bind_tcp_listener(link->endpoint).valid()) continue;
        if (link == &raw || framed_given) {
            print_line(stderr, "cardemu: cannot listen on " + platform::to_string(link->endpoint) +
                                   " (the port is taken, or not allowed)");
            return 1;
        }
        print_line(stderr, "cardemu: no framed link: " + platform::to_string(link->endpoint) +
                               " is taken (choose a port with --framed-port)");
        framed.reset();
    }
    VpcdServerOptions server_options;
    server_options.card_endpoint = options.vpcd_card;
    server_options.card_listens = options.vpcd_card_listens;
    server_options.raw = std::move(raw);
    server_options.framed = std::move(framed);
    server_options.on_note = [&print_line](const std::string& text) { print_line(stdout, "cardemu: " + text); };
    VpcdServer server(std::move(server_options));
    if (!server.start()) {
        print_line(stderr, "cardemu: cannot listen for cards on " + platform::to_string(options.vpcd_card) +
                               " (the port is taken, or not allowed)");
        return 1;
    }
    wait_for_stop_signal();
    server.stop();
    print_line(stdout, "cardemu: stopped");
    return 0;
}

}  // namespace emulator
