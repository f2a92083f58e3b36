#include "cardscript/tap_report.h"

#include "hex/dump.h"

namespace cardscript {
namespace {

// A test point's description: "#" would start a directive, and a line end would end it.
std::string description(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '#' || c == '\\') escaped += '\\';
        escaped += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return escaped;
}

// A YAML double-quoted scalar.
std::string quoted(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string yaml = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            yaml += '\\';
            yaml += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            yaml += "\\x";
            yaml += kDigits[byte >> 4];
            yaml += kDigits[byte & 0x0F];
        } else {
            yaml += c;
        }
    }
    return yaml + "\"";
}

struct Point {
    bool ok;
    std::string name;
    std::vector<std::pair<std::string, std::string>> diagnostics;
};

}  // namespace

std::string tap_report(const std::vector<ScriptReport>& scripts) {
    std::vector<Point> points;
    for (const ScriptReport& script : scripts) {
        for (const scriptcheck::CheckRecord& check : script.checks) {
            Point point{check.passed(), script.file_name + ": " + check_name(check), {}};
            if (!check.passed()) {
                point.diagnostics = {{"message", check.message},
                                     {"expected", check.expected},
                                     {"received", hex::joined(check.received)},
                                     {"file", script.file_name},
                                     {"line", std::to_string(check.line)}};
            }
            points.push_back(std::move(point));
        }
        if (!script.error.empty()) {
            points.push_back(
                {false, script.file_name + ": exchanges", {{"message", script.error}, {"file", script.file_name}}});
        }
    }
    std::string tap = "TAP version 13\n1.." + std::to_string(points.size()) + "\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& point = points[i];
        tap +=
            std::string(point.ok ? "ok " : "not ok ") + std::to_string(i + 1) + " - " + description(point.name) + "\n";
        if (point.diagnostics.empty()) continue;
        tap += "  ---\n";
        for (const auto& [key, value] : point.diagnostics) tap += "  " + key + ": " + quoted(value) + "\n";
        tap += "  ...\n";
    }
    return tap;
}

}  // namespace cardscript
