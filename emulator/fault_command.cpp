/*
 * Parses one control line into a FaultCommand, or into a failure whose text tells the user what
 * was expected. The line is cut into words, the first word selects a verb from a table, and the
 * switch reads that verb's arguments from left to right. Whatever is left goes to with_times,
 * which accepts nothing or "times K" and refuses the rest, so stray words are not ignored. The
 * small readers return nullopt on bad input and leave the message to their caller.
 */
#include "emulator/fault_command.h"

#include <charconv>
#include <optional>
#include <span>
#include <vector>

namespace emulator {
namespace {

using platform::Failure;

// The words are views into line, so they hold only as long as its text does. Runs of blanks make
// no empty words, and a carriage return counts as a blank: " delay  5ms\r" gives delay and 5ms.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// from_chars stops at the first character that does not fit, so the end is compared to refuse
// "12x". A sign is refused too, and a value too large for the type comes back as an error.
std::optional<unsigned long long> whole_number(std::string_view text) {
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::chrono::milliseconds> duration_of(std::string_view text) {
    unsigned long long scale = 1;
    // "ms" has to be tested before "s", since 500ms ends in both. A number without a unit is
    // refused.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
        scale = 1000;
    } else {
        return std::nullopt;
    }
    auto value = whole_number(text);
    // The limit is divided by the scale, so the value is not multiplied until the product is known
    // to fit. With a limit of one hour, 3600000 / 1000 is 3600: 3600s passes and 3601s is refused.
    if (!value || *value > static_cast<unsigned long long>(kLongestFaultDuration.count()) / scale) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(*value * scale));
}

std::optional<unsigned> count_of(std::string_view text, unsigned least) {
    auto value = whole_number(text);
    // The range is checked on the wide value, before the cast to unsigned could cut it down to a
    // number that looks valid.
    if (!value || *value < least || *value > kLargestFaultCount) return std::nullopt;
    return static_cast<unsigned>(*value);
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::optional<std::uint16_t> status_word_of(std::string_view text) {
    // Four hex digits fill 16 bits exactly, so the cast loses nothing. For 6F00 the value runs 6,
    // 111, 1776, 28416.
    if (text.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        auto digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(*digit);
    }
    return static_cast<std::uint16_t>(value);
}

Failure refused(std::string why) { return Failure{std::move(why), {}}; }

const char* const kDurationHint = " (expected a whole number of ms or s, such as 500ms, at most 1 hour)";
const char* const kCountHint = " (expected a whole number from 1 to 1000000)";

// The words after a fault's own arguments: nothing, or "times K".
platform::Result<FaultCommand> with_times(FaultCommand command, std::span<const std::string_view> rest) {
    // Without "times K" the command keeps the count it came with, either its default or what the
    // caller set.
    if (rest.empty()) return command;
    // A lone "times" is refused here as well, because its count is missing.
    if (rest.size() != 2 || rest[0] != "times")
        return refused("unexpected '" + std::string(rest[0]) + "' (expected: times K)");
    auto times = count_of(rest[1], 1);
    if (!times) return refused("invalid count '" + std::string(rest[1]) + "'" + kCountHint);
    command.times = *times;
    return command;
}

struct Verb {
    std::string_view name;
    FaultCommandKind kind;
};
constexpr Verb kVerbs[] = {
    {"remove", FaultCommandKind::Remove},        {"insert", FaultCommandKind::Insert},
    {"remove-for", FaultCommandKind::RemoveFor}, {"status", FaultCommandKind::Status},
    {"clear", FaultCommandKind::Clear},          {"delay", FaultCommandKind::Delay},
    {"stall", FaultCommandKind::Stall},          {"answer", FaultCommandKind::Answer},
    {"truncate", FaultCommandKind::Truncate},    {"drop-link", FaultCommandKind::DropLink},
    {"garbage", FaultCommandKind::Garbage},
};

}  // namespace

std::string format_duration(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + "ms"; }

platform::Result<FaultCommand> parse_fault_command(std::string_view line) {
    // This bound also serves standard input, whose reader does not limit the length of a line.
    if (line.size() > kLongestControlLine) return refused("the line is longer than 256 characters");
    std::vector<std::string_view> words = words_of(line);
    if (words.empty()) return refused("an empty line (expected a command such as status)");
    const Verb* verb = nullptr;
    // Names must match in full and in lower case, so remove does not catch remove-for, whatever
    // the order of the table.
    for (const Verb& candidate : kVerbs)
        if (candidate.name == words[0]) verb = &candidate;
    if (!verb)
        return refused("unknown command '" + std::string(words[0]) +
                       "' (expected remove, insert, remove-for, delay, stall, answer, truncate, drop-link, garbage, "
                       "status or clear)");
    FaultCommand command;
    command.kind = verb->kind;
    // words is not empty at this point, so there is a first word to skip. The span points into
    // words, which has to stay unchanged while arguments is in use.
    const std::span<const std::string_view> arguments = std::span(words).subspan(1);
    const std::string name(verb->name);
    auto needs = [&](std::size_t least) { return arguments.size() >= least; };

    switch (verb->kind) {
    case FaultCommandKind::Remove:
    case FaultCommandKind::Insert:
    case FaultCommandKind::Status:
    case FaultCommandKind::Clear:
        if (!arguments.empty()) return refused(name + " takes no arguments");
        return command;
    case FaultCommandKind::RemoveFor: {
        if (arguments.size() != 1) return refused("remove-for needs one duration, such as remove-for 500ms");
        auto duration = duration_of(arguments[0]);
        // A duration of zero is refused here, while delay accepts 0ms.
        if (!duration || duration->count() == 0)
            return refused("invalid duration '" + std::string(arguments[0]) + "'" + kDurationHint);
        command.duration = *duration;
        return command;
    }
    case FaultCommandKind::Delay: {
        if (!needs(1)) return refused("delay needs a duration, such as delay 200ms jitter 50ms");
        auto duration = duration_of(arguments[0]);
        if (!duration) return refused("invalid duration '" + std::string(arguments[0]) + "'" + kDurationHint);
        command.duration = *duration;
        // Set before with_times runs, so that a given count replaces it: "delay 200ms" keeps 0 and
        // "delay 200ms times 3" ends with 3.
        command.times = 0;
        auto rest = arguments.subspan(1);
        // The jitter is optional and must come before times. A "jitter" with no value after it is
        // left in rest, and with_times refuses it as unexpected.
        if (rest.size() >= 2 && rest[0] == "jitter") {
            auto jitter = duration_of(rest[1]);
            if (!jitter) return refused("invalid jitter '" + std::string(rest[1]) + "'" + kDurationHint);
            command.jitter = *jitter;
            rest = rest.subspan(2);
        }
        return with_times(command, rest);
    }
    case FaultCommandKind::Stall: return with_times(command, arguments);
    case FaultCommandKind::Answer:
    case FaultCommandKind::Truncate:
    case FaultCommandKind::DropLink:
    case FaultCommandKind::Garbage: {
        if (!needs(1)) return refused(name + " needs N, the exchange from now it hits (1: the next)");
        auto nth = count_of(arguments[0], 1);
        if (!nth) return refused("invalid N '" + std::string(arguments[0]) + "'" + kCountHint);
        command.nth = *nth;
        auto rest = arguments.subspan(1);
        if (verb->kind == FaultCommandKind::Answer) {
            if (rest.empty()) return refused("answer needs a status word, such as answer 1 6F00");
            auto sw = status_word_of(rest[0]);
            std::size_t used = 1;
            // A status word may also be written as two bytes: "answer 1 6F 00 times 2" joins 6F
            // and 00, and used = 2 makes the rest start at times. The joined string is a
            // temporary, which lasts until status_word_of has returned its number.
            if (!sw && rest.size() >= 2 && rest[0].size() == 2 && rest[1].size() == 2)
                sw = status_word_of(std::string(rest[0]) + std::string(rest[1])), used = 2;
            if (!sw)
                return refused("invalid status word '" + std::string(rest[0]) +
                               "' (expected four hex digits, such as 6F00)");
            command.status_word = *sw;
            rest = rest.subspan(used);
        } else if (verb->kind == FaultCommandKind::Truncate) {
            if (rest.empty()) return refused("truncate needs how many bytes of the reply stay, such as truncate 1 1");
            auto bytes = whole_number(rest[0]);
            // Zero is allowed here, unlike for N, so whole_number is used in place of count_of.
            if (!bytes || *bytes > 65'537)
                return refused("invalid byte count '" + std::string(rest[0]) + "' (expected 0 to 65537)");
            command.bytes = static_cast<std::size_t>(*bytes);
            rest = rest.subspan(1);
        }
        return with_times(command, rest);
    }
    }
    // Reached only for a kind with no case above, since each case returns.
    return refused("unknown command");
}

}  // namespace emulator
