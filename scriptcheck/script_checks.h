#pragma once
// The checks of one script run: each "/=" line is held against the reply of the command
// before it, and the run keeps a record of every check for its summary and reports.

#include "scriptcheck/reply_pattern.h"
#include "scriptcheck/script_lines.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriptcheck {

// A script line that starts with this is a check; what follows is its reply pattern.
inline constexpr std::string_view kCheckDirective = "/=";
inline bool is_check_line(std::string_view line) { return line.starts_with(kCheckDirective); }

enum class CheckOutcome {
    Passed,
    Mismatch,        // the reply is not what the pattern describes
    BadPattern,      // the pattern cannot be read
    NoCommand,       // no command came before the check
    NoReply,         // the command before the check got no reply (the exchange was refused or failed)
    CommandRefused,  // not a "/=" line: a command the link cannot carry (too long), refused unsent
    LineError,       // a script line that could not be carried out (an unset variable, a missing include...)
};

struct CheckRecord {
    std::size_t line = 0;                    // line number in the script, from 1
    std::string directive{kCheckDirective};  // "/=", "/sw ", "/atr ", "/time "; empty for a line error
    std::string written;                     // the line's text after it, as written
    CheckOutcome outcome = CheckOutcome::Passed;
    std::string expected;                // the pattern as "90 00" (empty when unreadable)
    std::vector<std::uint8_t> received;  // the reply held against it (empty without one)
    std::string message;                 // the failure in words, no line ends; empty when passed

    bool passed() const { return outcome == CheckOutcome::Passed; }
};

class ScriptChecks {
public:
    explicit ScriptChecks(HexPairing pairing) : pairing_(pairing) {}

    // What happened to the latest command line of the script.
    void reply_received(std::span<const std::uint8_t> reply);
    void exchange_refused();
    // A command line that could not be read: a check after it has no command to check.
    void command_skipped();
    // A command the link refused unsent for what it is (too long to carry): a failed check of
    // its own at its line, with the link's reason; a check after it finds no reply.
    const CheckRecord& command_refused(std::size_t line_number, std::string reason);

    // Checks the line (the whole "/=" line) against the latest reply and records it. The
    // captures of the alternative that matched are kept for later commands.
    const CheckRecord& check(std::string_view line, std::size_t line_number);
    // "/sw PATTERN": the latest reply's last two bytes, against alternatives of two bytes each.
    const CheckRecord& check_status(std::string_view pattern, std::size_t line_number);
    // "/time < N ms": the latest exchange's time (nullopt: the runner measures none).
    const CheckRecord& check_time(std::string_view limit, std::size_t line_number,
                                  std::optional<std::chrono::milliseconds> took);

    // What the latest "/reset" got: the ATR (empty when the link has none), or nothing.
    void atr_received(std::span<const std::uint8_t> atr);
    void reset_failed();
    // "/atr PATTERN": the latest reset's ATR.
    const CheckRecord& check_atr(std::string_view pattern, std::size_t line_number);

    // A line that could not be carried out: a failed record of its own, with the reason.
    const CheckRecord& line_error(std::size_t line_number, std::string written, std::string message);

    // The command text with each "{name}" replaced by the bytes a check captured, as hex
    // pairs; the error names a name no check has captured.
    Substituted substitute_captures(std::string_view text) const;
    // Records a check whose line is longer than the reader takes (more than limit
    // characters) as failed: it cannot be checked, and is never passed over in silence.
    // start is what fitted of the line.
    const CheckRecord& check_too_long(std::string_view start, std::size_t line_number, std::size_t limit);

    bool any() const { return !records_.empty(); }
    int passed() const;
    int failed() const;
    // "Checks: 3 passed, 1 failed" (no line end).
    std::string summary() const;
    const std::vector<CheckRecord>& records() const { return records_; }

private:
    enum class Latest { NoCommand, Reply, Refused };
    struct Subject {
        Latest latest;
        const std::vector<std::uint8_t>& bytes;
        std::string_view what;        // "" for a reply, "SW " or "ATR " before the expected text
        std::string_view no_command;  // the message's end when nothing came before the check
        std::string_view no_reply;    // ... and when that failed
    };
    // line is the whole line, for a bad pattern's message; written its pattern.
    const CheckRecord& check_against(std::string_view line, std::string_view written, std::size_t line_number,
                                     const Subject& subject, bool status_word);

    HexPairing pairing_;
    Latest latest_ = Latest::NoCommand;
    std::vector<std::uint8_t> reply_;
    Latest latest_reset_ = Latest::NoCommand;
    std::vector<std::uint8_t> atr_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> captured_;
    std::vector<CheckRecord> records_;
};

}  // namespace scriptcheck
