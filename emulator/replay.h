#pragma once
// Playing a card from a recording (recording.h) or any script of the same syntax: each
// command line is what the card expects, the "/=" line after it what the card answers.
// Bytes masked in a recorded command (XX for one byte, * for any number) match whatever
// comes; masked bytes in a recorded reply are answered as 00 (XX) or nothing (*).

#include "emulator/bytes.h"
#include "emulator/recording.h"
#include "platform/result.h"
#include "scriptcheck/reply_pattern.h"

#include <atomic>
#include <cstddef>
#include <istream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

struct RecordedExchange {
    std::size_t line = 0;  // the command's line in the recording, from 1
    scriptcheck::ReplyPattern command;
    Bytes reply;
};

struct RecordedPowerUp {
    std::size_t begin = 0;  // its first exchange
    RecordedLink link = RecordedLink::Raw;
    bool operator==(const RecordedPowerUp&) const = default;
};

struct Recording {
    std::optional<Bytes> atr;  // the first power-up's; none in a script written by hand
    // The exchanges of each power-up together, power-ups in the order they began.
    std::vector<RecordedExchange> exchanges;
    // Each recorded power-up, in order; {{0, Raw}} without ATR comments.
    std::vector<RecordedPowerUp> power_ups;

    bool has(RecordedLink link) const;
};

// name is the file's name for the messages ("FILE line 7: ..."). Exchanges go to the
// power-up of the connection their "// 09:50:01.125 #2" comment names, so connections that
// ran at once are told apart (others go to the power-up before them). The exchange a killed
// recorder was writing (a last line without its line end, a last command without its
// reply) is left out.
platform::Result<Recording> parse_recording(std::istream& text, const std::string& name);
platform::Result<Recording> read_recording(const std::string& path);

enum class ReplayOrder {
    AsRecorded,  // each command must be the next recorded one
    AnyOrder,    // each command gets the reply of the first recorded command it matches
};

inline constexpr std::uint8_t kNoReplySw1 = 0x6F;  // 6F 00: what an unknown command gets

class ReplayedCard {
public:
    ReplayedCard(Recording recording, ReplayOrder order);

    // Where one connection is in the recording: in the recorded order, each connection (a
    // power-up) on a link plays the next power-up recorded on that link, and the first again
    // once every one has been played; connections open at once each keep their own place.
    struct Cursor {
        std::size_t begin = 0;     // this power-up's first recorded exchange
        std::size_t next = 0;      // the recorded exchange the next command should be
        std::size_t end = 0;       // where this power-up's exchanges end
        std::size_t commands = 0;  // commands answered on this connection
        RecordedLink link = RecordedLink::Raw;
    };
    Cursor power_up(RecordedLink link = RecordedLink::Raw);

    struct Answer {
        Bytes reply;
        // "command 12: expected 00 B0 00 00 10, got 00 B0 00 10 10" when the command is not
        // what the recording has (it is then answered 6F 00); commands are numbered from 1
        // on each connection.
        std::optional<std::string> divergence;
    };
    // Thread-safe for distinct cursors.
    Answer answer(Cursor& cursor, std::span<const std::uint8_t> command);

    bool diverged() const { return diverged_; }
    std::size_t recorded() const { return recording_.exchanges.size(); }

private:
    std::optional<std::size_t> match(Cursor& cursor, std::span<const std::uint8_t> command, std::string& why) const;

    const Recording recording_;
    const ReplayOrder order_;
    std::mutex mutex_;
    std::size_t power_ups_[2] = {0, 0};  // connections begun on each link, under mutex_
    std::atomic<bool> diverged_{false};
};

}  // namespace emulator
