#pragma once
// The TAP report of a cardscript run (version 13): one test point per check, named as the
// JUnit report names its test cases, a YAML block with what failed.

#include "cardscript/junit_report.h"

#include <string>
#include <vector>

namespace cardscript {

std::string tap_report(const std::vector<ScriptReport>& scripts);

}  // namespace cardscript
