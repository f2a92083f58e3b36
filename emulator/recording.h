#pragma once
// A recording of a card's exchanges, written as a script in the kit's own syntax: each
// command a line, its reply a "/=" check, the ATR of each power-up and the time of each
// exchange as comments. So a recording is already a cardscript test, and `cardemu --replay`
// plays the card from it. Each exchange goes to the system in one write as it is written: a
// killed recorder loses at most the exchange in flight. Safe to call from several threads.

#include "capture/flushed_file.h"
#include "emulator/bytes.h"
#include "platform/result.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace emulator {

using WallClock = std::chrono::system_clock;

// The link a power-up was recorded on: the raw link's commands are T=0 commands (a case 4
// command's reply fetched with GET RESPONSE), the framed link's whole APDUs.
enum class RecordedLink { Raw, Framed };

// The comment that opens a power-up's ATR ("// ATR 3B 00, power-up #1 at 09:50:01.123").
inline constexpr std::string_view kAtrComment = "// ATR ";
// What ends a framed-link power-up's comment; a power-up without it was on the raw link.
inline constexpr std::string_view kFramedLinkMark = " on the framed link";

// The recording's opening comments: what was recorded, and when.
std::string recording_header(WallClock::time_point started, std::string_view source);
// "// ATR 3B 00, power-up #1 at 09:50:01.123\n" (with kFramedLinkMark before the line end
// on the framed link).
std::string power_up_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr,
                           RecordedLink link = RecordedLink::Raw);
// "// 09:50:01.125 #1\n00 B0 00 00 02\n/= 41 42 90 00\n"
std::string exchange_lines(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                           std::span<const std::uint8_t> reply);
// The same, appended to text (which allocates only when it has no room left).
void append_exchange_lines(std::string& text, WallClock::time_point when, unsigned connection,
                           std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply);

class RecordingFile {
public:
    // Creates (or empties) path and writes the header; source names the card recorded.
    static platform::Result<std::unique_ptr<RecordingFile>> open(const std::string& path, std::string_view source);
    // Opens path and changes nothing until begin(): a cardemu that cannot start after all
    // leaves no file behind, and an existing one as it was.
    static platform::Result<std::unique_ptr<RecordingFile>> reserve(const std::string& path, std::string_view source);
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // After reserve(): empties the file and writes the header. Called again, it does nothing.
    platform::Status begin();

    // A failure is told once; recording then stops and the card goes on.
    platform::Status power_up(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> atr,
                              RecordedLink link = RecordedLink::Raw);
    platform::Status exchange(WallClock::time_point when, unsigned connection, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply);

private:
    RecordingFile(std::unique_ptr<capture::FlushedFile> file, std::string source)
        : file_(std::move(file)), source_(std::move(source)) {}
    platform::Status begin_locked();

    std::mutex mutex_;  // guards what follows
    std::unique_ptr<capture::FlushedFile> file_;
    const std::string source_;
    std::string buffer_;  // the lines being written, kept for the next ones
};

}  // namespace emulator
