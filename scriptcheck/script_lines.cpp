#include "scriptcheck/script_lines.h"

#include "iso7816/apdu.h"
#include "iso7816/instructions.h"
#include "iso7816/t0.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace scriptcheck {
namespace {

constexpr std::array<std::pair<std::string_view, Directive>, 7> kWords{{
    {"/sw", Directive::StatusWord},
    {"/include", Directive::Include},
    {"/reset", Directive::Reset},
    {"/atr", Directive::Atr},
    {"/time", Directive::Time},
    {"/auto-get-response", Directive::AutoGetResponse},
    {"/card", Directive::Card},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// GET RESPONSE goes in the basic class, whatever class the command had.
constexpr std::uint8_t kGetResponseClass = 0x00;
// SW1 SW2 at the reply's end.
constexpr std::size_t kStatusLength = 2;
// CLA INS P1 P2 P3: the command whose P3 is its Le.
constexpr std::size_t kShortCaseTwoLength = iso7816::kHeaderLength + 1;

}  // namespace

std::optional<DirectiveLine> read_directive(std::string_view line) {
    for (const auto& [word, directive] : kWords) {
        if (!line.starts_with(word)) continue;
        const std::string_view rest = line.substr(word.size());
        if (!rest.empty() && !is_blank(rest.front())) continue;
        return DirectiveLine{directive, line.substr(0, word.size()), trimmed(rest)};
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> read_time_limit(std::string_view argument) {
    argument = trimmed(argument);
    if (!argument.starts_with('<')) return std::nullopt;
    argument = trimmed(argument.substr(1));
    long long value = 0;
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    if (error != std::errc() || value <= 0) return std::nullopt;
    if (trimmed(argument.substr(static_cast<std::size_t>(end - argument.data()))) != "ms") return std::nullopt;
    return std::chrono::milliseconds(value);
}

std::optional<bool> read_switch(std::string_view argument) {
    if (argument == "on") return true;
    if (argument == "off") return false;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> follow_up_command(std::span<const std::uint8_t> command,
                                                           std::span<const std::uint8_t> reply) {
    if (reply.size() < kStatusLength) return std::nullopt;
    const std::uint8_t sw1 = reply[reply.size() - 2];
    const std::uint8_t sw2 = reply[reply.size() - 1];
    if (sw1 == iso7816::t0::kSw1BytesAvailable)
        return std::vector<std::uint8_t>{kGetResponseClass, iso7816::ins::kGetResponse, 0x00, 0x00, sw2};
    if (sw1 != iso7816::t0::kSw1WrongLe) return std::nullopt;
    // The Le of a short command: P3 of a case 1 or 2 command, the byte after the data of a
    // case 3 or 4 one.
    std::vector<std::uint8_t> again(command.begin(), command.end());
    if (again.size() == iso7816::kHeaderLength || again.size() == kShortCaseTwoLength) {
        again.resize(kShortCaseTwoLength);
    } else {
        auto apdu = iso7816::parse_apdu(command);
        if (!apdu || apdu.value().extended()) return std::nullopt;
        const std::size_t without_le = kShortCaseTwoLength + apdu.value().nc();
        again.resize(without_le + 1);
    }
    again.back() = sw2;
    return again;
}

}  // namespace scriptcheck
