#include "emulator/recording.h"

#include "hex/digits.h"

#include "kit_version.h"

#include <charconv>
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

char* put_digits(char* out, long long value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    return out + count;
}

// "09:50:01.125", as cardemu's log writes the time, without formatting a string for it.
void append_time_of_day(std::string& text, WallClock::time_point when) {
    using namespace std::chrono;
    constexpr long long kPerDay = 24LL * 3600 * 1000;
    const long long since_epoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const long long of_day = ((since_epoch % kPerDay) + kPerDay) % kPerDay;
    char digits[12];
    char* at = put_digits(digits, of_day / 3600000, 2);
    *at++ = ':';
    at = put_digits(at, of_day / 60000 % 60, 2);
    *at++ = ':';
    at = put_digits(at, of_day / 1000 % 60, 2);
    *at++ = '.';
    at = put_digits(at, of_day % 1000, 3);
    text.append(digits, at);
}

void append_number(std::string& text, unsigned number) {
    char digits[12];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, written.ptr);
}

// "00 B0 00 00 02": one space between pairs.
void append_joined(std::string& text, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t start = text.size();
    text.resize(start + bytes.size() * 3 - 1, ' ');
    char* at = text.data() + start;
    for (std::uint8_t byte : bytes) at = hex::put_byte(at, byte) + 1;
}

}  // namespace

std::string recording_header(WallClock::time_point started, std::string_view source) {
    return "// Recorded by cardemu " + std::string(kit::kVersion) + " from " + std::string(source) + ", " +
           format_date_time(started) +
           "\n// Run it with `cardscript FILE`, or play the card with `cardemu --replay FILE`.\n";
}

std::string power_up_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr,
                           RecordedLink link) {
    std::string text(kAtrComment);
    append_joined(text, atr);
    text += ", power-up #";
    append_number(text, connection);
    text += " at ";
    append_time_of_day(text, when);
    if (link == RecordedLink::Framed) text += kFramedLinkMark;
    text += '\n';
    return text;
}

std::string exchange_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                           std::span<const std::uint8_t> reply) {
    std::string text;
    append_exchange_lines(text, when, connection, command, reply);
    return text;
}

void append_exchange_lines(std::string& text, WallClock::time_point when, unsigned connection,
                           std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    text += "// ";
    append_time_of_day(text, when);
    text += " #";
    append_number(text, connection);
    text += '\n';
    append_joined(text, command);
    text += "\n/= ";
    append_joined(text, reply);
    text += '\n';
}

platform::Result<std::unique_ptr<RecordingFile>> RecordingFile::open(const std::string& path, std::string_view source) {
    auto recording = reserve(path, source);
    if (!recording) return recording;
    if (auto begun = recording.value()->begin(); !begun) return begun.failure();
    return recording;
}

platform::Result<std::unique_ptr<RecordingFile>> RecordingFile::reserve(const std::string& path,
                                                                        std::string_view source) {
    auto file = capture::FlushedFile::reserve(path, {"recording", "recording"});
    if (!file) return file.failure();
    return std::unique_ptr<RecordingFile>(new RecordingFile(std::move(file.value()), std::string(source)));
}

platform::Status RecordingFile::begin() {
    std::lock_guard lock(mutex_);
    return begin_locked();
}

platform::Status RecordingFile::begin_locked() {
    if (file_->begun()) return platform::success();
    return file_->begin(recording_header(WallClock::now(), source_));
}

platform::Status RecordingFile::power_up(WallClock::time_point when, unsigned connection,
                                         std::span<const std::uint8_t> atr, RecordedLink link) {
    std::lock_guard lock(mutex_);
    if (auto begun = begin_locked(); !begun) return begun;
    return file_->write(power_up_lines(when, connection, atr, link));
}

platform::Status RecordingFile::exchange(WallClock::time_point when, unsigned connection,
                                         std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    if (auto begun = begin_locked(); !begun) return begun;
    buffer_.clear();
    append_exchange_lines(buffer_, when, connection, command, reply);
    return file_->write(buffer_);
}

}  // namespace emulator
