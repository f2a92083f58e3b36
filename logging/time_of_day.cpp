#include "logging/time_of_day.h"

#include <cstdio>

namespace logging {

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

}  // namespace logging
