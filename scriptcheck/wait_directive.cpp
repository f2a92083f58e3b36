#include "scriptcheck/wait_directive.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace scriptcheck {
namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

WaitDirective read_wait(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && is_blank(line[at])) ++at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    while (at < line.size() && is_blank(line[at])) ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
    // Digits only: from_chars would take a second sign, which "%d" refuses.
    if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return {};
    long long value = 0;
    auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    (void)end;
    if (error != std::errc()) return {};
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return {};
    return {static_cast<int>(value)};
}

}  // namespace scriptcheck
