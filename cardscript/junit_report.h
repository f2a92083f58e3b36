#pragma once
// The JUnit XML report of a cardscript run: a test suite per script, a test case per
// check with the expected and the received bytes.

#include "scriptcheck/script_checks.h"

#include <string>
#include <string_view>
#include <vector>

namespace cardscript {

struct ScriptReport {
    std::string file_name;
    // Why the script did not run through ("Reader busy...", no card): an extra test case
    // "exchanges" with this error. Empty when every exchange succeeded.
    std::string error;
    std::vector<scriptcheck::CheckRecord> checks;
    double seconds = 0;
};

// Text fit for an XML attribute or element: & < > " ' as entities, characters XML cannot
// hold (control characters, bytes that are not UTF-8) as U+FFFD.
std::string xml_escaped(std::string_view text);

std::string junit_xml(const std::vector<ScriptReport>& scripts);

// "line 3: /= 90 00": a check's test case name, in every report.
std::string check_name(const scriptcheck::CheckRecord& check);

}  // namespace cardscript
