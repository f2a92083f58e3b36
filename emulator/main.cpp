// cardemu: the kit's reference card emulator.

#include "emulator/card.h"
#include "emulator/card_catalog.h"
#include "emulator/card_host.h"
#include "emulator/control_session.h"
#include "emulator/exchange_taps.h"
#include "emulator/filesystem/profile.h"
#include "emulator/filesystem/profile_card.h"
#include "hex/dump.h"
#include "emulator/log.h"
#include "emulator/memory_file.h"
#include "emulator/options.h"
#include "emulator/relay_mode.h"
#include "emulator/replay_mode.h"
#include "emulator/server.h"
#include "emulator/state_file.h"
#include "emulator/stop_signal.h"
#include "emulator/vpcd_mode.h"
#include "platform/console_stream.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit statuses: a card or state that cannot be used is a usage error, like a bad option.
constexpr int kExitCannotRun = 1;
constexpr int kExitUsage = 2;

// Set once the options are read, before any thread starts; never destroyed, so a thread that
// still writes while the program exits finds it.
logging::Log& output() {
    static auto* log = new logging::Log;
    return *log;
}

// A whole line: an error on standard error, anything else on standard output.
void print_line(std::FILE* stream, const std::string& line) {
    output().write(stream == stderr ? logging::Level::Error : logging::Level::Info, line);
}

emulator::ServerOptions server_options_for(const emulator::Options& options, std::string_view link_name = {}) {
    using namespace emulator;
    ServerOptions server_options;
    server_options.endpoint = platform::loopback(options.port);
    server_options.atr = options.atr;
    if (options.log) {
        std::string prefix = link_name.empty() ? std::string() : std::string(link_name) + " ";
        if (options.cards > 1) prefix = "card " + std::to_string(options.card_number) + " " + prefix;
        server_options.on_apdu = [](const ApduEvent& event) {
            output().debug(format_apdu_entry(event.connection, event.command, event.reply));
        };
        server_options.on_note = [prefix](const std::string& note) { output().debug(prefix + note); };
    }
    return server_options;
}

// The memory card with its memory file dealt with; nullopt after saying why it cannot be.
std::optional<emulator::Card> memory_card(const emulator::Options& options) {
    using namespace emulator;
    Bytes memory(kMemorySize, 0);
    Card::Persist persist;
    if (!options.memory_file.empty()) {
        const std::string path = options.memory_file;
        LoadResult loaded = load_memory_file(path, kMemorySize);
        if (loaded) {
            std::copy(loaded->begin(), loaded->end(), memory.begin());  // an empty file: all zero
        } else if (loaded.failure().problem == LoadProblem::Missing) {
            if (auto saved = save_memory_file(path, memory); !saved) {
                print_line(stderr, "cardemu: " + saved.failure().message());
                return std::nullopt;
            }
        } else {
            print_line(stderr, "cardemu: " + loaded.failure().message);
            return std::nullopt;
        }
        persist = [path](std::span<const std::uint8_t> contents) {
            auto saved = save_memory_file(path, contents);
            if (saved) return true;
            print_line(stderr, "cardemu: write refused (65 81): " + saved.failure().message());
            return false;
        };
    }
    return Card(std::move(memory), std::move(persist));
}

std::string known_cards(const emulator::CardCatalog& catalog) {
    std::string names(emulator::kMemoryCard);
    for (const auto& entry : catalog.entries()) names += ", " + entry.name;
    return names;
}

bool looks_like_a_profile(const std::string& card) {
    return card.ends_with(".json") || card.find('/') != std::string::npos || card.find('\\') != std::string::npos;
}

// A card of the catalog, or of a profile file, with its state file; a failure says in one line why it cannot be played.
platform::Result<std::unique_ptr<emulator::SmartCard>> platform_card(const emulator::Options& options) {
    using namespace emulator;
    CardCatalog catalog = card_catalog();
    const CatalogEntry* entry = catalog.find(options.card);
    if (!entry && looks_like_a_profile(options.card)) {
        auto model = filesystem::load_profile(options.card);
        if (!model) return model.failure();
        const std::string name = model.value().name;
        catalog.add({name, "the profile " + options.card, filesystem::model_factory(std::move(model.value()))});
        entry = catalog.find(name);
    }
    if (!entry)
        return platform::Failure{"unknown card '" + options.card + "' (expected " + known_cards(catalog) +
                                     ", or a profile file: a name ending in .json)",
                                 {}};
    CardStorage storage;
    if (!options.state_file.empty()) {
        auto saved = load_state_file(options.state_file, entry->name);
        if (!saved) return saved.failure();
        storage.saved_state = std::move(saved.value());
        storage.persist = state_file_persistence(
            options.state_file, entry->name, [](const std::string& line) { print_line(stderr, "cardemu: " + line); });
    }
    auto card = entry->make(std::move(storage));
    if (!card) return platform::Failure{"card '" + entry->name + "': " + card.failure().message(), {}};
    return std::move(card.value());
}

// "card" for the only card, "card K" in a set of several: how its lines name it.
std::string card_label(const emulator::Options& options) {
    return options.cards > 1 ? "card " + std::to_string(options.card_number) : "card";
}

// One card of the set with its links and faults.
struct ServedCard {
    emulator::Options options;               // this card's own (card_options)
    std::unique_ptr<emulator::Card> memory;  // the memory card's model, which its host refers to
    std::shared_ptr<emulator::CardHost> host;
    std::shared_ptr<emulator::FaultPlan> faults;
    std::unique_ptr<emulator::Server> raw;
    std::unique_ptr<emulator::Server> framed;
};

// The card the options name with its files dealt with; or, after saying why not, the exit status.
struct CardToServe {
    std::optional<ServedCard> card;
    int exit_status = 0;
};

CardToServe card_to_serve(emulator::Options options) {
    using namespace emulator;
    ServedCard served;
    if (options.card == kMemoryCard) {
        auto card = memory_card(options);
        if (!card) return {std::nullopt, kExitCannotRun};
        served.memory = std::make_unique<Card>(std::move(*card));
        served.host = host_memory_card(*served.memory, options.atr);
    } else {
        auto made = platform_card(options);
        if (!made) {
            print_line(stderr, "cardemu: " + made.failure().message());
            return {std::nullopt, kExitUsage};
        }
        served.host =
            host_smart_card(std::move(made.value()), options.atr_given ? std::optional(options.atr) : std::nullopt);
    }
    served.options = std::move(options);
    return {std::move(served), 0};
}

// Starts the card's raw and framed links; 0, or the exit status after saying why not.
int start_links(ServedCard& card, const std::shared_ptr<std::atomic<unsigned>>& connection_numbers,
                emulator::ExchangeTaps* taps) {
    using namespace emulator;
    const Options& options = card.options;
    auto serve_on = [&](LinkFraming framing, ServerOptions server_options) {
        server_options.framing = framing;
        server_options.faults = card.faults;
        server_options.atr = card.host->atr();
        server_options.carries_data = card.host->raw_data_rule();
        server_options.connection_numbers = connection_numbers;
        if (taps) taps->attach(server_options);
        return std::make_unique<Server>([host = card.host, framing] { return host->responder(framing); },
                                        std::move(server_options));
    };
    card.raw = serve_on(LinkFraming::Raw, server_options_for(options));
    if (!card.raw->start()) {
        print_line(stderr, "cardemu: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                               " (the port is taken, or not allowed)");
        return kExitCannotRun;
    }
    ServerOptions framed_options = server_options_for(options, "framed");
    const std::uint16_t framed_port = options.framed_port.value_or(default_framed_port(options));
    framed_options.endpoint = platform::loopback(framed_port);
    card.framed = serve_on(LinkFraming::Framed, std::move(framed_options));
    const std::string lead = options.cards > 1 ? card_label(options) + " " : std::string();
    if (card.framed->start()) {
        print_line(stdout, "cardemu: " + lead + "framed link on 127.0.0.1:" + std::to_string(card.framed->port()));
    } else if (options.framed_port) {
        print_line(stderr, "cardemu: cannot listen on 127.0.0.1:" + std::to_string(framed_port) +
                               " for the framed link (the port is taken, or not allowed)");
        return kExitCannotRun;
    } else {
        // Only the default: a second emulator beside the first still runs, with its raw link.
        print_line(stderr, "cardemu: " + lead + "no framed link: 127.0.0.1:" + std::to_string(framed_port) +
                               " is taken (choose a port with --framed-port)");
    }
    return 0;
}

std::string where_it_keeps_state(const emulator::Options& options) {
    constexpr const char* kNowhere = "in this process only";
    if (options.card == emulator::kMemoryCard)
        return ", memory " + (options.memory_file.empty() ? std::string(kNowhere) : options.memory_file);
    return ", card " + options.card + ", state " +
           (options.state_file.empty() ? std::string(kNowhere) : options.state_file);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace emulator;
    platform::use_binary_console();  // log lines end in "\n" on every system
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = parse_options(arguments);
    if (!parsed) {
        std::fprintf(stderr, "cardemu: %s\nTry 'cardemu --help' for the options.\n",
                     parsed.failure().message().c_str());
        return kExitUsage;
    }
    const Options& options = parsed.value();
    output() = program_log(options.log);
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    // Before the stop signals are blocked: a capture on a FIFO waits here for its reader.
    auto taps = open_exchange_taps(options, [](const std::string& why) { print_line(stderr, "cardemu: " + why); });
    if (!taps) {
        print_line(stderr, "cardemu: " + taps.failure().message());
        return 1;
    }
    if (!options.recording.replay_file.empty()) {
        block_stop_signals();
        ServerOptions framed = server_options_for(options, "framed");
        framed.endpoint = platform::loopback(options.framed_port.value_or(kDefaultFramedPort));
        return run_replay_mode(options, server_options_for(options), std::move(framed), print_line, taps.value().get());
    }
    if (options.pcsc) {
        block_stop_signals();
        return run_relay_mode(options, server_options_for(options), print_line, taps.value().get());
    }

    if (options.vpcd) {
        block_stop_signals();
        ServerOptions framed = server_options_for(options, "framed");
        framed.endpoint = platform::loopback(options.framed_port.value_or(kDefaultFramedPort));
        return run_vpcd_mode(options, server_options_for(options), std::move(framed), print_line);
    }

    std::vector<ServedCard> cards;
    for (unsigned number = 1; number <= options.cards; ++number) {
        CardToServe card = card_to_serve(card_options(options, number));
        if (!card.card) return card.exit_status;
        cards.push_back(std::move(*card.card));
    }

    // Only now, with the cards' files dealt with and before the server's threads start:
    // until here a stop signal ends the program at once, whatever start-up is doing.
    block_stop_signals();
    if (options.vicc) return run_vicc_mode(options, cards.front().host, server_options_for(options), print_line);

    // The links number their connections as one, so a connection's number names it in the
    // log, the recording and the capture alike.
    auto connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
    ExchangeTaps* tapping = taps.value().get();
    if (tapping) tapping->set_atr_source([host = cards.front().host] { return host->atr(); });
    for (ServedCard& card : cards) {
        if (!options.control.empty())
            card.faults =
                std::make_shared<FaultPlan>(server_options_for(card.options).on_note);  // notes only with --log
        if (const int failed = start_links(card, connection_numbers, tapping)) return failed;
    }
    std::unique_ptr<ControlSession> control;
    if (!options.control.empty()) {
        std::vector<ControlledCard> controlled;
        for (ServedCard& card : cards) {
            ControlledCard entry{card.faults, {card.raw.get()}};
            if (card.framed->port() != 0) entry.links.push_back(card.framed.get());
            controlled.push_back(std::move(entry));
        }
        auto started = ControlSession::start(options.control, std::move(controlled),
                                             [](const std::string& answer) { print_line(stdout, answer); });
        if (!started) {
            print_line(stderr, "cardemu: " + started.failure().message());
            return kExitCannotRun;
        }
        control = std::move(started.value());
        if (control->port() != 0)
            print_line(stdout, "cardemu: control on 127.0.0.1:" + std::to_string(control->port()));
    }
    if (tapping) tapping->begin();
    for (const ServedCard& card : cards)
        print_line(stdout, "cardemu: " + card_label(card.options) +
                               " ready on 127.0.0.1:" + std::to_string(card.raw->port()) + ", ATR " +
                               hex::joined(card.host->atr()) + where_it_keeps_state(card.options));
    if (cards.size() > 1) print_line(stdout, "cardemu: " + std::to_string(cards.size()) + " cards ready");
    wait_for_stop_signal();
    control.reset();
    for (ServedCard& card : cards) {
        card.framed->stop();
        card.raw->stop();
    }
    print_line(stdout, "cardemu: stopped");
    return 0;
}
