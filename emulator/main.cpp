// cardemu: the kit's reference card emulator.

#include "emulator/card.h"
#include "emulator/exchange_taps.h"
#include "hex/dump.h"
#include "emulator/log.h"
#include "emulator/memory_file.h"
#include "emulator/options.h"
#include "emulator/relay_mode.h"
#include "emulator/replay_mode.h"
#include "emulator/server.h"
#include "emulator/stop_signal.h"
#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::mutex output_mutex;

void print_line(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

cardemu::ServerOptions server_options_for(const cardemu::Options& options) {
    using namespace cardemu;
    ServerOptions server_options;
    server_options.endpoint = platform::loopback(options.port);
    server_options.atr = options.atr;
    if (options.log) {
        server_options.on_apdu = [](const ApduEvent& event) {
            print_line(stdout, format_apdu_line(std::chrono::system_clock::now(), event.connection, event.command,
                                                event.reply));
        };
        server_options.on_note = [](const std::string& note) {
            print_line(stdout, format_time_of_day(std::chrono::system_clock::now()) + " " + note);
        };
    }
    return server_options;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cardemu;
    platform::use_binary_console();  // log lines end in "\n" on every system
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = parse_options(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "cardemu: %s\nTry 'cardemu --help' for the options.\n", parsed.error.c_str());
        return 2;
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
        return run_replay_mode(options, server_options_for(options), print_line, taps.value().get());
    }
    if (options.pcsc) {
        block_stop_signals();
        return run_relay_mode(options, server_options_for(options), print_line, taps.value().get());
    }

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
                return 1;
            }
        } else {
            print_line(stderr, "cardemu: " + loaded.error);
            return 1;
        }
        persist = [path](std::span<const std::uint8_t> contents) {
            std::string error;
            if (save_memory_file(path, contents, &error)) return true;
            print_line(stderr, "cardemu: write refused (65 81): " + error);
            return false;
        };
    }
    Card card(std::move(memory), std::move(persist));

    // Only now, with the memory file dealt with and before the server's threads start: until
    // here a stop signal ends the program at once, whatever start-up is doing.
    block_stop_signals();

    ServerOptions server_options = server_options_for(options);
    if (taps.value()) {
        taps.value()->set_atr_source([atr = options.atr] { return atr; });
        taps.value()->attach(server_options);
    }
    Server server(card, std::move(server_options));
    if (!server.start()) {
        print_line(stderr, "cardemu: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                               " (the port is taken, or not allowed)");
        return 1;
    }
    print_line(stdout, "cardemu: card ready on 127.0.0.1:" + std::to_string(server.port()) + ", ATR " +
                           hex::joined(options.atr) + ", memory " +
                           (options.memory_file.empty() ? std::string("in this process only") : options.memory_file));
    wait_for_stop_signal();
    server.stop();
    print_line(stdout, "cardemu: stopped");
    return 0;
}
