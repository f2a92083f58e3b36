#pragma once
// Whether a test runs under Wine: the cross build's test runs set KIT_UNDER_WINE. A test
// that Wine cannot run skips itself with GTEST_SKIP and the reason, never silently.
#include <cstdlib>

namespace testsupport {

inline bool running_under_wine() { return std::getenv("KIT_UNDER_WINE") != nullptr; }

}  // namespace testsupport
