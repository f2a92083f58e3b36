#include "workbench/core/program_options.h"

#include "kit_version.h"

namespace workbench {

ProgramAction program_action(std::span<const std::string_view> arguments) {
    for (std::string_view argument : arguments) {
        if (argument == "--help") return ProgramAction::PrintHelp;
        if (argument == "--version") return ProgramAction::PrintVersion;
    }
    return ProgramAction::OpenWorkbench;
}

std::string help_text() {
    return R"(Usage: quorvik
       quorvik --help | --version

A graphical workbench for the card emulator on 127.0.0.1:2020: sends APDUs, runs APDU
scripts, reads and writes card memory, and keeps one log of 500 lines. Without an option
it opens its window; any other argument is ignored.

Options:
  --help         show this text
  --version      print the version

See quorvik(1).
)";
}

std::string version_text() { return std::string("quorvik ") + kit::kVersion + "\n"; }

}  // namespace workbench
