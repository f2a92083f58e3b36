#include "emulator/replay.h"

#include "emulator/recording.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "scriptcheck/script_checks.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace emulator {
namespace {

using scriptcheck::HexPairing;
using scriptcheck::PatternItem;

// The reply a recorded "/=" pattern stands for: masked bytes come out as 00, "*" as nothing.
Bytes reply_from(const scriptcheck::ReplyPattern& pattern) {
    Bytes reply;
    for (const PatternItem& item : pattern) {
        if (item.kind == PatternItem::Kind::Byte) reply.push_back(item.byte);
        if (item.kind == PatternItem::Kind::AnyByte) reply.push_back(0x00);
    }
    return reply;
}

std::optional<Bytes> atr_of_comment(std::string_view line) {
    if (!line.starts_with(kAtrComment)) return std::nullopt;
    std::string_view text = line.substr(kAtrComment.size());
    auto atr = hex::parse_separated_pairs(text.substr(0, text.find(',')));
    if (!atr || atr->size() < 2) return std::nullopt;
    return atr;
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

platform::Result<Recording> parse_recording(std::istream& text, const std::string& name) {
    Recording recording;
    bool awaiting_reply = false;
    std::size_t number = 0;
    auto failure = [&](const std::string& why) {
        return platform::Failure{name + " line " + std::to_string(number) + ": " + why, {}};
    };
    for (std::string read; std::getline(text, read);) {
        ++number;
        // A last line without its line end was being written when the recorder stopped:
        // that exchange was in flight and is left out, as is a last command without reply.
        if (text.eof()) break;
        std::string_view line = read;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (scriptcheck::is_check_line(line)) {
            if (!awaiting_reply) return failure("a \"/=\" reply with no command before it");
            auto pattern = scriptcheck::parse_reply_pattern(line.substr(scriptcheck::kCheckDirective.size()),
                                                            HexPairing::DigitPairs);
            if (!pattern) return failure("cannot read the reply '" + std::string(line) + "'");
            recording.exchanges.back().reply = reply_from(*pattern);
            awaiting_reply = false;
            continue;
        }
        // "// ATR 3B 00, power-up #1 ...": a power-up; any other comment is only a comment.
        if (auto atr = atr_of_comment(line)) {
            if (recording.power_ups.empty() || recording.power_ups.back() != recording.exchanges.size())
                recording.power_ups.push_back(recording.exchanges.size());
            if (!recording.atr) recording.atr = std::move(*atr);
            continue;
        }
        if (line.starts_with('/') || is_blank(line)) continue;  // comments, waits, echoes
        if (awaiting_reply)
            return failure("a command with no \"/=\" reply after it (line " +
                           std::to_string(recording.exchanges.back().line) + ")");
        auto command = scriptcheck::parse_reply_pattern(line, HexPairing::DigitPairs);
        if (!command) return failure("cannot read the command '" + std::string(line) + "'");
        recording.exchanges.push_back({number, std::move(*command), {}});
        awaiting_reply = true;
    }
    if (awaiting_reply) recording.exchanges.pop_back();
    if (recording.power_ups.empty() || recording.power_ups.front() != 0)
        recording.power_ups.insert(recording.power_ups.begin(), 0);  // exchanges before the first ATR
    return recording;
}

platform::Result<Recording> read_recording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return platform::system_failure("cannot read the recording " + path);
    return parse_recording(file, path);
}

ReplayedCard::ReplayedCard(Recording recording, ReplayOrder order) : recording_(std::move(recording)), order_(order) {}

ReplayedCard::Cursor ReplayedCard::power_up() {
    const auto& starts = recording_.power_ups;
    std::lock_guard lock(mutex_);
    const std::size_t section = power_ups_++ % starts.size();
    const std::size_t end = section + 1 < starts.size() ? starts[section + 1] : recording_.exchanges.size();
    return {starts[section], starts[section], end, 0};
}

ReplayedCard::Answer ReplayedCard::answer(Cursor& cursor, std::span<const std::uint8_t> command) {
    const std::size_t number = ++cursor.commands;
    std::string why;
    if (auto found = match(cursor, command, why)) return {recording_.exchanges[*found].reply, std::nullopt};
    diverged_ = true;
    return {Bytes{kNoReplySw1, 0x00},
            "command " + std::to_string(number) + ": " + why + ", got " + hex::joined(command)};
}

std::optional<std::size_t> ReplayedCard::match(Cursor& cursor, std::span<const std::uint8_t> command,
                                               std::string& why) const {
    const auto& exchanges = recording_.exchanges;
    if (order_ == ReplayOrder::AnyOrder) {
        for (std::size_t i = 0; i < exchanges.size(); ++i)
            if (scriptcheck::matches(exchanges[i].command, command)) return i;
        why = "no recorded command matches";
        return std::nullopt;
    }
    if (cursor.next >= cursor.end) {
        why = "expected no more commands (the " +
              std::string(recording_.power_ups.size() > 1 ? "recorded power-up" : "recording") + " has " +
              std::to_string(cursor.end - cursor.begin) + ")";
        return std::nullopt;
    }
    // A command that is not the recorded one still takes its place, so that the commands
    // after it meet theirs.
    const std::size_t expected = cursor.next++;
    if (scriptcheck::matches(exchanges[expected].command, command)) return expected;
    why = "expected " + scriptcheck::pattern_text(exchanges[expected].command);
    return std::nullopt;
}

}  // namespace emulator
