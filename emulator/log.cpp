#include "emulator/log.h"

#include "hex/dump.h"
#include "iso7816/apdu_text.h"
#include "iso7816/status_words.h"

#include <cstdio>

namespace emulator {

std::string format_time_of_day(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const long long per_day = 24LL * 3600 * 1000;
    const long long of_day = ((since_epoch % per_day) + per_day) % per_day;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", of_day / 3600000, of_day / 60000 % 60,
                  of_day / 1000 % 60, of_day % 1000);
    return text;
}

std::string format_apdu_line(std::chrono::system_clock::time_point when, unsigned connection,
                             std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    std::string line = format_time_of_day(when) + " #" + std::to_string(connection) + " > ";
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

}  // namespace emulator
