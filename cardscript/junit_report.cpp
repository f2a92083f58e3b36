#include "cardscript/junit_report.h"

#include "hex/dump.h"
#include "scriptcheck/script_checks.h"

#include <cstdio>

namespace cardscript {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + xml_escaped(value) + "\"";
}

std::string bytes_report(const scriptcheck::CheckRecord& check) {
    return "expected: " + check.expected + "\nreceived: " + hex::joined(check.received) + "\n";
}

}  // namespace

std::string check_name(const scriptcheck::CheckRecord& check) {
    return "line " + std::to_string(check.line) + ": " + check.directive + check.written;
}

namespace {

void append_suite(std::string& xml, const ScriptReport& script) {
    int failures = 0;
    for (const auto& check : script.checks) failures += check.passed() ? 0 : 1;
    const bool error = !script.error.empty();
    const std::size_t tests = script.checks.size() + (error ? 1 : 0);
    xml += "  <testsuite" + attribute("name", script.file_name) + attribute("tests", std::to_string(tests)) +
           attribute("failures", std::to_string(failures)) + attribute("errors", error ? "1" : "0") +
           attribute("time", seconds_text(script.seconds)) + ">\n";
    for (const auto& check : script.checks) {
        xml +=
            "    <testcase" + attribute("name", check_name(check)) + attribute("classname", script.file_name) + ">\n";
        if (check.passed()) {
            xml += "      <system-out>" + xml_escaped(bytes_report(check)) + "</system-out>\n";
        } else {
            xml += "      <failure" + attribute("message", check.message) + attribute("type", "check") + ">" +
                   xml_escaped(bytes_report(check)) + "</failure>\n";
        }
        xml += "    </testcase>\n";
    }
    if (error) {
        xml += "    <testcase" + attribute("name", "exchanges") + attribute("classname", script.file_name) + ">\n";
        xml += "      <error" + attribute("message", script.error) + attribute("type", "exchange") +
               ">the script was not sent to its end</error>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
}

}  // namespace

std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += kReplacement;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

std::string junit_xml(const std::vector<ScriptReport>& scripts) {
    std::size_t tests = 0;
    int failures = 0;
    int errors = 0;
    double seconds = 0;
    for (const auto& script : scripts) {
        tests += script.checks.size() + (script.error.empty() ? 0 : 1);
        for (const auto& check : script.checks) failures += check.passed() ? 0 : 1;
        errors += script.error.empty() ? 0 : 1;
        seconds += script.seconds;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites" + attribute("name", "cardscript") + attribute("tests", std::to_string(tests)) +
           attribute("failures", std::to_string(failures)) + attribute("errors", std::to_string(errors)) +
           attribute("time", seconds_text(seconds)) + ">\n";
    for (const auto& script : scripts) append_suite(xml, script);
    xml += "</testsuites>\n";
    return xml;
}

}  // namespace cardscript
