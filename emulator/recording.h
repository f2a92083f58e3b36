#pragma once
// A recording of a card's exchanges, written as a script in the kit's own syntax: each
// command a line, its reply a "/=" check, the ATR of each power-up and the time of each
// exchange as comments. So a recording is already a cardscript test, and `cardemu --replay`
// plays the card from it. Each exchange is flushed as it is written: a killed recorder
// loses at most the exchange in flight. Safe to call from several threads.

#include "emulator/bytes.h"
#include "platform/result.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace emulator {

using WallClock = std::chrono::system_clock;

// The comment that opens a power-up's ATR ("// ATR 3B 00, power-up #1 at 09:50:01.123").
inline constexpr std::string_view kAtrComment = "// ATR ";

// The recording's opening comments: what was recorded, and when.
std::string recording_header(WallClock::time_point started, std::string_view source);
std::string power_up_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr);
// "// 09:50:01.125 #1\n00 B0 00 00 02\n/= 41 42 90 00\n"
std::string exchange_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                           std::span<const std::uint8_t> reply);

class RecordingFile {
public:
    // Creates (or truncates) path and writes the header; source names the card recorded.
    static platform::Result<std::unique_ptr<RecordingFile>> open(const std::string& path, std::string_view source);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // A failure is told once; recording then stops and the card goes on.
    platform::Status power_up(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr);
    platform::Status exchange(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply);

private:
    RecordingFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    platform::Status write(const std::string& text);

    std::mutex mutex_;
    std::FILE* file_;
    std::string path_;
    bool failed_ = false;
};

}  // namespace emulator
