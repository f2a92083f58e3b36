#pragma once
// The script lines beyond "/=" and "/W" that the runners share: each begins with "/" and a
// word, so no line of an older script changes meaning. Which runner carries out which line
// is the runner's to decide; the reading is done here once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scriptcheck {

enum class Directive {
    StatusWord,       // "/sw 63 CX": the last reply's status word, as a "/=" pattern of two bytes
    Include,          // "/include FILE": the lines of FILE, relative to the including file
    Reset,            // "/reset": the link resets the card
    Atr,              // "/atr PATTERN": the ATR the last reset got
    Time,             // "/time < 50 ms": how long the last exchange took
    AutoGetResponse,  // "/auto-get-response on|off": follow 61 XX and 6C XX by themselves
    Card,             // "/card COMMAND": a control line for the card emulator
};

struct DirectiveLine {
    Directive directive;
    std::string_view word;      // "/sw", as written
    std::string_view argument;  // what follows the word, blanks around it dropped
};

// The directive a line holds: its word, then a blank or the line's end. nullopt for any
// other line.
std::optional<DirectiveLine> read_directive(std::string_view line);

// "< 50 ms": the bound an exchange must stay under. nullopt when unreadable.
std::optional<std::chrono::milliseconds> read_time_limit(std::string_view argument);

// "on" or "off"; nullopt for anything else.
std::optional<bool> read_switch(std::string_view argument);

// The command that follows a reply under "/auto-get-response on": GET RESPONSE (00 C0 00 00
// XX) after 61 XX, the same command again with Le = XX after 6C XX; nullopt after any other
// reply, and after a 6C XX to a command whose Le cannot be set.
std::optional<std::vector<std::uint8_t>> follow_up_command(std::span<const std::uint8_t> command,
                                                           std::span<const std::uint8_t> reply);

// The text with "${NAME}" replaced by lookup(NAME). The error names the first unset name
// ("${NAME} is not set") or an unclosed "${".
struct Substituted {
    std::string text;
    std::string error;  // empty when every name was found
};
template <typename Lookup>
Substituted substitute_environment(std::string_view text, Lookup lookup);

// True when the text holds "${" (a variable only cardscript reads).
inline bool has_environment_variable(std::string_view text) { return text.find("${") != std::string_view::npos; }

}  // namespace scriptcheck

template <typename Lookup>
scriptcheck::Substituted scriptcheck::substitute_environment(std::string_view text, Lookup lookup) {
    Substituted result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find("${", at);
        if (start == std::string_view::npos) {
            result.text.append(text.substr(at));
            break;
        }
        result.text.append(text.substr(at, start - at));
        const std::size_t end = text.find('}', start);
        if (end == std::string_view::npos) {
            result.error = "unclosed ${ in the line";
            return result;
        }
        const std::string name(text.substr(start + 2, end - start - 2));
        std::optional<std::string> value = lookup(name);
        if (!value) {
            result.error = "${" + name + "} is not set";
            return result;
        }
        result.text += *value;
        at = end + 1;
    }
    return result;
}
