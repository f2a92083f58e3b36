#include "emulator/log.h"

#include "hex/dump.h"
#include "iso7816/apdu_text.h"
#include "iso7816/status_words.h"
#include "logging/stream_sink.h"

#include <cstdio>
#include <memory>

namespace emulator {

std::string format_apdu_entry(unsigned connection, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply) {
    std::string line = "#" + std::to_string(connection) + " > ";
    if (command.size() > kLoggedCommandBytes) {
        line += hex::joined(command.first(kLoggedCommandBytes)) + " ... (" + std::to_string(command.size()) + " bytes)";
    } else {
        line += hex::joined(command);
    }
    line += " < " + hex::joined(reply);
    if (reply.size() >= 2) line += " (" + iso7816::reply_meaning(reply) + ")";
    // Last, so every line keeps the fields it always had where they always were.
    const std::string_view name = iso7816::command_name(command);
    if (!name.empty()) line += " [" + std::string(name) + "]";
    return line;
}

std::string format_apdu_line(std::chrono::system_clock::time_point when, unsigned connection,
                             std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    return format_time_of_day(when) + " " + format_apdu_entry(connection, command, reply);
}

logging::Log program_log(bool exchanges) {
    using logging::Level;
    using logging::StreamSink;
    logging::Log log;
    log.add(std::make_shared<StreamSink>(stderr,
                                         logging::StreamFormat{logging::only(Level::Error), logging::Stamp::None, {}}));
    log.add(std::make_shared<StreamSink>(stdout,
                                         logging::StreamFormat{logging::only(Level::Info), logging::Stamp::None, {}}));
    if (exchanges)
        log.add(std::make_shared<StreamSink>(
            stdout, logging::StreamFormat{logging::only(Level::Debug), logging::Stamp::TimeOfDay, {}}));
    return log;
}

}  // namespace emulator
