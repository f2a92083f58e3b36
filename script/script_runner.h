#pragma once
// The APDU script runner of the network reader's dialect, which oskaro's prompt and start-up
// script and cardscript use.

#include "script/apdu_link.h"
#include "script/output.h"
#include "script/read_line.h"
#include "scriptcheck/script_checks.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace script {

enum class ScriptEnd { Finished, InputEnded };

struct ScriptResult {
    ScriptEnd end = ScriptEnd::Finished;
    bool opened = false;           // false: "File not found", nothing was run
    bool exchange_failed = false;  // "Reader busy..." ended the run
    scriptcheck::ScriptChecks checks{scriptcheck::HexPairing::DigitPairs};
};

// Runs one APDU script file: hex lines are sent through the card link and shown with
// their replies, "//" lines are comments, "/W n" waits n ms, "/"" echoes the line, "/="
// checks the previous command's reply; the lines of scriptcheck/script_lines.h ("/sw",
// "/include", "/reset", "/atr", "/time", "/auto-get-response", "/card") and "{name}" captures
// are carried out too, any other "/" line is skipped. A line that cannot be carried out is a
// failed check whose message names the file and line ("a.txt:3: ..."). A command's text leaves in one write with the
// next command's echo, once that command has gone to the card (the last with "End of script"). Step mode (mode starts
// with a lower-case s) waits for a line on input before each command; InputEnded when input ran out during such a wait
// (the script stops there). After a failed exchange nothing more is sent; the checks still in the file fail. A command
// the link refuses for what it is (ApduLink::command_refusal) is a failed check of its own,
// and the run goes on.
// input may be null when the mode is not step mode.
ScriptResult run_script(Output& output, ApduLink& link, std::FILE* input, const char* mode, const char* file_name);

// How long a script's lines and commands may be. The defaults are the runner's own: lines
// of 2047 characters, commands of 1023 bytes, as every short APDU needs. A link that takes
// extended APDUs (cardscript --framed) allows more, and continued lines: a command line
// ending in a backslash goes on on the next line.
struct ScriptLimits {
    std::size_t line = 2048;     // characters with the terminator, continued lines together
    std::size_t command = 1024;  // bytes of a command, and of a reply
    bool continued_lines = false;
};

// What only some programs give a run: cardscript reads "${NAME}" from its environment and
// sends "/card" lines to the card emulator's control channel. Without them those lines are
// errors, with the reason given here.
struct ScriptExtras {
    std::function<std::optional<std::string>(const std::string& name)> variable;
    std::string no_variables = "${NAME} is read by cardscript only";
    // The answer to one control line, or why it failed (the emulator's error included).
    std::function<platform::Result<std::string>(std::string_view line)> card_control;
    std::string no_card_control = "/card lines are sent by cardscript --control only";
};

ScriptResult run_script(Output& output, ApduLink& link, std::FILE* input, const char* mode, const char* file_name,
                        const ScriptLimits& limits, const ScriptExtras& extras = {});

}  // namespace script
