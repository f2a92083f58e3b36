#pragma once
// cardemu's options for recording, replaying and capturing; parse_options hands them here.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

struct RecordingOptions {
    std::string record_file;   // --record: a script of every exchange
    std::string capture_file;  // --capture: a pcapng capture for Wireshark
    std::string replay_file;   // --replay: play the card recorded there
    bool replay_any = false;   // --replay-any: answer in any order
    bool strict = false;       // --strict: exit status 1 when a command diverged
};

// One option of the command line: nullopt when name is none of these; "" when it was taken
// (value() gives its value, once); otherwise why it is refused.
std::optional<std::string> take_recording_option(std::string_view name, bool has_inline_value,
                                                 const std::function<std::optional<std::string_view>()>& value,
                                                 RecordingOptions& options);

// Why the options cannot go together, once all are read; nullopt when they can.
// other_card: --card or --state was given.
std::optional<std::string> recording_options_conflict(const RecordingOptions& options, bool relays, bool memory_given,
                                                      bool atr_given, bool other_card);

// The lines of these options in --help.
std::string recording_options_help();

}  // namespace emulator
