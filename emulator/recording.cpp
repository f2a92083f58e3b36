#include "emulator/recording.h"

#include "emulator/log.h"
#include "hex/dump.h"

#include "kit_version.h"

#include <cstdio>

namespace emulator {
namespace {

// "2027-01-03 09:50:00 UTC"
std::string format_date_time(WallClock::time_point when) {
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(when - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

std::string recording_header(WallClock::time_point started, std::string_view source) {
    return "// Recorded by cardemu " + std::string(kit::kVersion) + " from " + std::string(source) + ", " +
           format_date_time(started) +
           "\n// Run it with `cardscript FILE`, or play the card with `cardemu --replay FILE`.\n";
}

std::string power_up_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr) {
    return std::string(kAtrComment) + hex::joined(atr) + ", power-up #" + std::to_string(connection) + " at " +
           format_time_of_day(when) + "\n";
}

std::string exchange_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                           std::span<const std::uint8_t> reply) {
    return "// " + format_time_of_day(when) + " #" + std::to_string(connection) + "\n" + hex::joined(command) +
           "\n/= " + hex::joined(reply) + "\n";
}

platform::Result<std::unique_ptr<RecordingFile>> RecordingFile::open(const std::string& path, std::string_view source) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return platform::system_failure("cannot write the recording " + path);
    std::unique_ptr<RecordingFile> recording(new RecordingFile(file, path));
    if (auto written = recording->write(recording_header(WallClock::now(), source)); !written) return written.failure();
    return recording;
}

RecordingFile::~RecordingFile() { std::fclose(file_); }

platform::Status RecordingFile::power_up(WallClock::time_point when, unsigned connection,
                                         std::span<const std::uint8_t> atr) {
    return write(power_up_lines(when, connection, atr));
}

platform::Status RecordingFile::exchange(WallClock::time_point when, unsigned connection,
                                         std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    return write(exchange_lines(when, connection, command, reply));
}

platform::Status RecordingFile::write(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (failed_) return platform::success();  // told already
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0)
        return platform::success();
    failed_ = true;
    return platform::system_failure("cannot write the recording " + path_ + " (recording stops)");
}

}  // namespace emulator
