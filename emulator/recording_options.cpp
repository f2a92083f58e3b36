#include "emulator/recording_options.h"

namespace emulator {

std::optional<std::string> take_recording_option(std::string_view name, bool has_inline_value,
                                                 const std::function<std::optional<std::string_view>()>& value,
                                                 RecordingOptions& options) {
    auto file = [&](std::string& target) -> std::optional<std::string> {
        auto text = value();
        if (!text || text->empty()) return "option " + std::string(name) + " needs a file name";
        target = std::string(*text);
        return std::string();
    };
    auto flag = [&](bool& target) -> std::optional<std::string> {
        if (has_inline_value) return "option " + std::string(name) + " takes no value";
        target = true;
        return std::string();
    };
    if (name == "--record") return file(options.record_file);
    if (name == "--capture") return file(options.capture_file);
    if (name == "--replay") return file(options.replay_file);
    if (name == "--replay-any") return flag(options.replay_any);
    if (name == "--strict") return flag(options.strict);
    return std::nullopt;
}

std::optional<std::string> recording_options_conflict(const RecordingOptions& options, bool relays, bool memory_given,
                                                      bool atr_given, bool other_card) {
    const bool replays = !options.replay_file.empty();
    if (!replays && options.replay_any) return "option --replay-any needs --replay FILE";
    if (!replays && options.strict) return "option --strict needs --replay FILE";
    if (replays && relays) return "options --replay and --pcsc do not go together (a replay plays no real card)";
    if (replays && memory_given)
        return "options --replay and --memory do not go together (the replayed card has no memory)";
    if (replays && other_card) return "option --replay plays the recorded card (no --card or --state)";
    if (replays && atr_given)
        return "options --replay and --atr do not go together (the replayed card has its recorded ATR)";
    const std::string* files[] = {&options.record_file, &options.capture_file, &options.replay_file};
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (!files[a]->empty() && *files[a] == *files[b])
                return "the file " + *files[a] + " is given to two options (--record, --capture, --replay)";
    return std::nullopt;
}

std::string recording_options_help() {
    return R"(  --record FILE  write every exchange to FILE as a script: each command a line, its
                 reply a "/=" check, the ATR and the time as comments, flushed after each
                 exchange; so cardscript runs it as a test. The emulated card, --pcsc and
                 --replay alike.
  --capture FILE write every exchange (and the ATR at each connection) to FILE as a pcapng
                 capture that Wireshark's iso7816 dissector reads; FILE may be a FIFO
                 (wireshark -k -i FILE), each record is flushed as it is written.
  --replay FILE  play the card recorded in FILE (or any script with "/=" checks): each
                 command gets the reply recorded for it, in the recorded order. A command
                 that is not the recorded one gets 6F 00 and one line on standard error,
                 "command 12: expected 00 B0 00 00 10, got 00 B0 00 10 10". XX and * in a
                 recorded command match any byte and any bytes. Each connection plays
                 the next power-up recorded on its link: the framed link is served
                 when the recording has power-ups of it (the raw link's commands are
                 T=0 commands). Not with --pcsc, --memory, --atr, --card or --state.
  --replay-any   with --replay: answer each command from the first recorded command it
                 matches, whatever the order
  --strict       with --replay: exit with status 1 at the end when any command diverged
)";
}

}  // namespace emulator
