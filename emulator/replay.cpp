#include "emulator/replay.h"

#include "emulator/recording.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "scriptcheck/script_checks.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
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

// The number after the last " #" of a comment ("// 09:50:01.125 #2", "power-up #2 at ..."),
// its digits ending at the first character that is none.
std::optional<unsigned> connection_named(std::string_view line) {
    const std::size_t mark = line.rfind(" #");
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view digits = line.substr(mark + 2);
    unsigned number = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (read.ec != std::errc() || read.ptr == digits.data()) return std::nullopt;
    return number;
}

// One power-up's exchanges while the file is read.
struct Section {
    RecordedLink link = RecordedLink::Raw;
    std::vector<RecordedExchange> exchanges;
};

}  // namespace

bool Recording::has(RecordedLink link) const {
    return std::any_of(power_ups.begin(), power_ups.end(), [&](const RecordedPowerUp& p) { return p.link == link; });
}

platform::Result<Recording> parse_recording(std::istream& text, const std::string& name) {
    Recording recording;
    std::vector<Section> sections(1);            // the first: exchanges before any ATR comment
    std::map<unsigned, std::size_t> section_of;  // connection number -> its power-up
    std::size_t current = 0;
    bool awaiting_reply = false;
    std::size_t pending = 0;  // with awaiting_reply: the section whose last command has no reply yet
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
            sections[pending].exchanges.back().reply = reply_from(*pattern);
            awaiting_reply = false;
            continue;
        }
        // "// ATR 3B 00, power-up #1 ...": a power-up; "// 09:50:01.125 #1": an exchange of
        // connection 1 follows; any other comment is only a comment.
        if (auto atr = atr_of_comment(line)) {
            const RecordedLink link = line.ends_with(kFramedLinkMark) ? RecordedLink::Framed : RecordedLink::Raw;
            sections.push_back({link, {}});
            current = sections.size() - 1;
            if (auto connection = connection_named(line.substr(0, line.find(" at "))))
                section_of[*connection] = current;
            if (!recording.atr) recording.atr = std::move(*atr);
            continue;
        }
        if (line.starts_with("//")) {
            if (auto connection = connection_named(line))
                if (auto known = section_of.find(*connection); known != section_of.end()) current = known->second;
            continue;
        }
        if (line.starts_with('/') || is_blank(line)) continue;  // waits, echoes
        if (awaiting_reply)
            return failure("a command with no \"/=\" reply after it (line " +
                           std::to_string(sections[pending].exchanges.back().line) + ")");
        auto command = scriptcheck::parse_reply_pattern(line, HexPairing::DigitPairs);
        if (!command) return failure("cannot read the command '" + std::string(line) + "'");
        sections[current].exchanges.push_back({number, std::move(*command), {}});
        awaiting_reply = true;
        pending = current;
    }
    if (awaiting_reply) sections[pending].exchanges.pop_back();
    for (Section& section : sections) {
        if (section.exchanges.empty()) continue;  // a power-up with no exchange plays nothing
        recording.power_ups.push_back({recording.exchanges.size(), section.link});
        std::move(section.exchanges.begin(), section.exchanges.end(), std::back_inserter(recording.exchanges));
    }
    if (recording.power_ups.empty()) recording.power_ups.push_back({0, RecordedLink::Raw});
    return recording;
}

platform::Result<Recording> read_recording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return platform::system_failure("cannot read the recording " + path);
    return parse_recording(file, path);
}

ReplayedCard::ReplayedCard(Recording recording, ReplayOrder order) : recording_(std::move(recording)), order_(order) {}

ReplayedCard::Cursor ReplayedCard::power_up(RecordedLink link) {
    std::vector<std::size_t> sections;  // this link's power-ups
    for (std::size_t i = 0; i < recording_.power_ups.size(); ++i)
        if (recording_.power_ups[i].link == link) sections.push_back(i);
    if (sections.empty()) return {0, 0, 0, 0, link};
    std::lock_guard lock(mutex_);
    const std::size_t section = sections[power_ups_[static_cast<int>(link)]++ % sections.size()];
    const auto& starts = recording_.power_ups;
    const std::size_t begin = starts[section].begin;
    const std::size_t end = section + 1 < starts.size() ? starts[section + 1].begin : recording_.exchanges.size();
    return {begin, begin, end, 0, link};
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
    if (!recording_.has(cursor.link)) {
        why = std::string("the recording has no ") + (cursor.link == RecordedLink::Framed ? "framed" : "raw") +
              "-link power-up";
        return std::nullopt;
    }
    if (order_ == ReplayOrder::AnyOrder) {
        // Only the commands of this link's power-ups: the two links shape commands apart.
        const auto& starts = recording_.power_ups;
        for (std::size_t p = 0; p < starts.size(); ++p) {
            if (starts[p].link != cursor.link) continue;
            const std::size_t end = p + 1 < starts.size() ? starts[p + 1].begin : exchanges.size();
            for (std::size_t i = starts[p].begin; i < end; ++i)
                if (scriptcheck::matches(exchanges[i].command, command)) return i;
        }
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
