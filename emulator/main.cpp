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
#include "platform/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit statuses: a card or state that cannot be used is a usage error, like a bad option.
constexpr int kExitCannotRun = 1;
constexpr int kExitUsage = 2;

std::mutex output_mutex;

void print_line(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

emulator::ServerOptions server_options_for(const emulator::Options& options, std::string_view link_name = {}) {
    using namespace emulator;
    ServerOptions server_options;
    server_options.endpoint = platform::loopback(options.port);
    server_options.atr = options.atr;
    if (options.log) {
        const std::string prefix = link_name.empty() ? std::string() : std::string(link_name) + " ";
        server_options.on_apdu = [](const ApduEvent& event) {
            print_line(stdout, format_apdu_line(std::chrono::system_clock::now(), event.connection, event.command,
                                                event.reply));
        };
        server_options.on_note = [prefix](const std::string& note) {
            print_line(stdout, format_time_of_day(std::chrono::system_clock::now()) + " " + prefix + note);
        };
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
        if (loaded.status == LoadStatus::Loaded) {
            std::copy(loaded.bytes.begin(), loaded.bytes.end(), memory.begin());  // an empty file: all zero
        } else if (loaded.status == LoadStatus::Missing) {
            std::string error;
            if (!save_memory_file(path, memory, &error)) {
                print_line(stderr, "cardemu: " + error);
                return std::nullopt;
            }
        } else {
            print_line(stderr, "cardemu: " + loaded.error);
            return std::nullopt;
        }
        persist = [path](std::span<const std::uint8_t> contents) {
            std::string error;
            if (save_memory_file(path, contents, &error)) return true;
            print_line(stderr, "cardemu: write refused (65 81): " + error);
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

}  // namespace

int main(int argc, char** argv) {
    using namespace emulator;
    platform::use_binary_console();  // log lines end in "\n" on every system
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = parse_options(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "cardemu: %s\nTry 'cardemu --help' for the options.\n", parsed.error.c_str());
        return kExitUsage;
    }
    const Options& options = *parsed.options;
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

    const bool plays_memory_card = options.card == kMemoryCard;
    std::optional<Card> card;
    std::shared_ptr<CardHost> host;
    if (plays_memory_card) {
        card = memory_card(options);
        if (!card) return kExitCannotRun;
        host = host_memory_card(*card, options.atr);
    } else {
        auto made = platform_card(options);
        if (!made) {
            print_line(stderr, "cardemu: " + made.failure().message());
            return kExitUsage;
        }
        host = host_smart_card(std::move(made.value()), options.atr_given ? std::optional(options.atr) : std::nullopt);
    }

    // Only now, with the card's files dealt with and before the server's threads start:
    // until here a stop signal ends the program at once, whatever start-up is doing.
    block_stop_signals();
    if (options.vicc) return run_vicc_mode(options, host, server_options_for(options), print_line);

    // The two links number their connections as one, so a connection's number names it
    // in the log, the recording and the capture alike.
    auto connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
    std::shared_ptr<FaultPlan> faults;
    if (!options.control.empty())
        faults = std::make_shared<FaultPlan>(server_options_for(options).on_note);  // notes only with --log
    if (taps.value()) taps.value()->set_atr_source([host] { return host->atr(); });
    auto serve_on = [&host, &taps, &connection_numbers, &faults](LinkFraming framing, ServerOptions server_options) {
        server_options.framing = framing;
        server_options.faults = faults;
        server_options.atr = host->atr();
        server_options.carries_data = host->raw_data_rule();
        server_options.connection_numbers = connection_numbers;
        if (taps.value()) taps.value()->attach(server_options);
        return std::make_unique<Server>([host, framing] { return host->responder(framing); },
                                        std::move(server_options));
    };
    auto raw = serve_on(LinkFraming::Raw, server_options_for(options));
    if (!raw->start()) {
        print_line(stderr, "cardemu: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                               " (the port is taken, or not allowed)");
        return kExitCannotRun;
    }
    ServerOptions framed_options = server_options_for(options, "framed");
    framed_options.endpoint = platform::loopback(options.framed_port.value_or(kDefaultFramedPort));
    auto framed = serve_on(LinkFraming::Framed, std::move(framed_options));
    if (framed->start()) {
        print_line(stdout, "cardemu: framed link on 127.0.0.1:" + std::to_string(framed->port()));
    } else if (options.framed_port) {
        print_line(stderr, "cardemu: cannot listen on 127.0.0.1:" + std::to_string(*options.framed_port) +
                               " for the framed link (the port is taken, or not allowed)");
        return kExitCannotRun;
    } else {
        // Only the default: a second emulator beside the first still runs, with its raw link.
        print_line(stderr, "cardemu: no framed link: 127.0.0.1:" + std::to_string(kDefaultFramedPort) +
                               " is taken (choose a port with --framed-port)");
    }
    const std::string where =
        plays_memory_card
            ? ", memory " + (options.memory_file.empty() ? std::string("in this process only") : options.memory_file)
            : ", card " + options.card + ", state " +
                  (options.state_file.empty() ? std::string("in this process only") : options.state_file);
    std::unique_ptr<ControlSession> control;
    if (faults) {
        std::vector<Server*> links{raw.get()};
        if (framed->port() != 0) links.push_back(framed.get());
        auto started = ControlSession::start(options.control, faults, std::move(links),
                                             [](const std::string& answer) { print_line(stdout, answer); });
        if (!started) {
            print_line(stderr, "cardemu: " + started.failure().message());
            return kExitCannotRun;
        }
        control = std::move(started.value());
    }
    if (taps.value()) taps.value()->begin();
    print_line(stdout, "cardemu: card ready on 127.0.0.1:" + std::to_string(raw->port()) + ", ATR " +
                           hex::joined(host->atr()) + where);
    wait_for_stop_signal();
    control.reset();
    framed->stop();
    raw->stop();
    print_line(stdout, "cardemu: stopped");
    return 0;
}
