#pragma once
// quorvik's command line: --help and --version print their text and end the program before
// any window exists (so they work without a display); every other argument, and none, opens
// the workbench as always.

#include <span>
#include <string>
#include <string_view>

namespace workbench {

enum class ProgramAction {
    OpenWorkbench,
    PrintHelp,
    PrintVersion,
};

// The arguments after the program's name. The first of --help and --version decides.
ProgramAction program_action(std::span<const std::string_view> arguments);

// "Usage: ...", what the program is, and its two options.
std::string help_text();
// "quorvik VERSION" and a line end.
std::string version_text();

}  // namespace workbench
