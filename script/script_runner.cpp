#include "script/script_runner.h"

#include "hex/dump.h"
#include "hex/pairs.h"
#include "iso7816/t0.h"
#include "scriptcheck/script_lines.h"
#include "scriptcheck/wait_directive.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace script {
namespace {

// The answer typed in step mode is read and dropped; a longer one is dropped all the same.
constexpr std::size_t kStepAnswer = 1024;

// What the run has printed and not yet written: held while the runner reads on, so that
// the text of one command and its reply leaves in one write once the next command has
// gone, while the card works on it. Written before any other text and before the run
// waits for anything else (a pause, a step answer, a refused exchange, its end): the
// order never changes and nothing is held while the run waits. A gathered output (a file)
// may keep the text of several commands before it writes them.
class HeldOutput final : public cardlink::AwaitingReply {
public:
    explicit HeldOutput(Output& output) : output_(output) {}
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    std::string& text() { return text_; }
    // Writes what is held, then the text in a piece of its own.
    void write_now(std::string_view text) {
        write();
        output_.write(text);
    }
    void write() {
        if (text_.empty()) return;
        output_.write(text_);
        text_.clear();
    }
    // While commands follow one another, an output nobody reads as it comes may gather them.
    void command_sent() override {
        if (text_.empty()) return;
        output_.write_soon(text_);
        text_.clear();
    }

private:
    Output& output_;
    std::string text_;
};

// A failed check prints its own line; a passed one prints nothing.
void show_failed_check(HeldOutput& output, const scriptcheck::CheckRecord& check) {
    if (check.passed()) return;
    output.write_now("\r\n" + std::string(check.message.c_str()));
}

// A command line ending in a backslash goes on on the next lines, up to one that does not:
// they are joined (backslashes dropped) into line. TooLong when the whole does not fit.
LineRead continue_line(std::streambuf& file, std::vector<char>& line, std::size_t& length, std::size_t& line_number) {
    if (length == 0 || line[0] == '/' || line[length - 1] != '\\') return LineRead::Line;
    std::string joined(line.data(), length - 1);
    std::vector<char> piece(line.size());
    bool too_long = false;
    while (true) {
        std::size_t piece_length = 0;
        const LineRead read = read_line(file, piece, piece_length);
        if (read == LineRead::End) break;
        ++line_number;
        const bool goes_on = read == LineRead::Line && piece_length > 0 && piece[piece_length - 1] == '\\';
        if (read == LineRead::TooLong) too_long = true;
        if (!too_long) joined.append(piece.data(), goes_on ? piece_length - 1 : piece_length);
        if (joined.size() + 1 > line.size()) too_long = true;
        if (!goes_on) break;
    }
    if (too_long) {
        length = 0;
        line[0] = '\0';
        return LineRead::TooLong;
    }
    std::copy(joined.begin(), joined.end(), line.begin());
    line[joined.size()] = '\0';
    length = joined.size();
    return LineRead::Line;
}

}  // namespace

ScriptResult run_script(Output& out, ApduLink& link, std::FILE* input, const char* mode, const char* file_name) {
    return run_script(out, link, input, mode, file_name, ScriptLimits{});
}

namespace {

// Includes go no deeper than this, cycles or not.
constexpr std::size_t kDeepestInclude = 32;
// A card that answers 61 XX or 6C XX for ever is followed no further than this.
constexpr int kMostFollowUps = 64;

// One script file being read: the file given to run_script, or one it includes.
struct OpenScript {
    std::filebuf file;
    std::string name;  // as written: the file name, or the "/include" line's argument
    std::filesystem::path path;
    std::size_t line_number = 0;
};
using OpenScripts = std::vector<std::unique_ptr<OpenScript>>;

// "a.txt:3 -> b.txt:1": where the current line is, through the includes that led there.
std::string chain_of(const OpenScripts& open) {
    std::string chain;
    for (const auto& script : open) {
        if (!chain.empty()) chain += " -> ";
        chain += script->name + ":" + std::to_string(script->line_number);
    }
    return chain;
}

// Only a regular file is a script: a folder holds no lines, and opening a FIFO or a
// device could wait for a writer forever.
bool open_script(OpenScript& script) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(script.path, ignored) &&
           script.file.open(script.path, std::ios::in | std::ios::binary) != nullptr;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// One run's state beyond its lines and checks.
struct RunState {
    bool auto_get_response = false;
    std::optional<std::chrono::milliseconds> last_took;
};

}  // namespace

ScriptResult run_script(Output& out, ApduLink& link, std::FILE* input, const char* mode, const char* file_name,
                        const ScriptLimits& limits, const ScriptExtras& extras) {
    ScriptResult result;
    out.write("\r\nLoading script " + std::string(file_name) + " ...");
    OpenScripts open;
    open.push_back(std::make_unique<OpenScript>());
    open.back()->name = file_name;
    open.back()->path = file_name;
    if (!open_script(*open.back())) {
        out.write("\r\nFile not found");
        return result;
    }
    result.opened = true;
    out.write("OK \r\n");
    const bool step_mode = mode != nullptr && mode[0] == 's';

    // A script line and its terminator; longer lines are skipped with a message. The card's
    // reply is written over the command: room for either. The dump of the longest command
    // fits whole.
    const std::size_t script_line = limits.line;
    std::vector<char> line(script_line);
    std::vector<std::uint8_t> command(limits.command);
    std::vector<char> dump(hex::hex_dump_capacity(limits.command));
    HeldOutput output(out);
    std::string& shown = output.text();
    RunState state;
    std::size_t length = 0;
    // "a.txt:3: why", or "a.txt:3 -> b.txt: why" for what went wrong with an include.
    auto line_error = [&](std::string_view written, const std::string& why, std::string_view separator = ": ") {
        show_failed_check(output, result.checks.line_error(open.back()->line_number, std::string(written),
                                                           chain_of(open) + std::string(separator) + why));
    };
    auto show_dump = [&](std::span<const std::uint8_t> bytes) {
        shown.append(dump.data(), hex::hex_dump(bytes.first(std::min(bytes.size(), limits.command)), dump));
    };
    while (!open.empty()) {
        OpenScript& current = *open.back();
        LineRead read = read_line(current.file, line, length);
        if (read == LineRead::End) {
            open.pop_back();
            continue;
        }
        std::size_t& line_number = current.line_number;
        ++line_number;
        if (limits.continued_lines && read == LineRead::Line)
            read = continue_line(current.file, line, length, line_number);
        std::string_view text(line.data(), length);
        if (read == LineRead::TooLong && scriptcheck::is_check_line(text)) {
            show_failed_check(output, result.checks.check_too_long(text, line_number, script_line - 1));
            continue;
        }
        if (read == LineRead::TooLong) {
            if (result.exchange_failed) continue;
            output.write_now("\r\nScript line too long, skipped\r\n");
            continue;
        }
        if (length < 2) continue;
        const std::optional<scriptcheck::DirectiveLine> directive = scriptcheck::read_directive(text);
        const bool acted_on = directive || scriptcheck::is_check_line(text) || line[0] != '/';
        // "${NAME}" stands for the environment's value where the program reads one.
        std::string substituted;
        if (acted_on && scriptcheck::has_environment_variable(text)) {
            if (!extras.variable) {
                line_error(text, extras.no_variables);
                if (!scriptcheck::is_check_line(text) && !directive) result.checks.command_skipped();
                continue;
            }
            scriptcheck::Substituted value = scriptcheck::substitute_environment(text, extras.variable);
            if (!value.error.empty()) {
                line_error(text, value.error);
                if (!scriptcheck::is_check_line(text) && !directive) result.checks.command_skipped();
                continue;
            }
            substituted = std::move(value.text);
            text = substituted;
        }
        if (directive && directive->directive == scriptcheck::Directive::Include) {
            if (open.size() >= kDeepestInclude) {
                line_error(text, "includes nested more than " + std::to_string(kDeepestInclude) + " deep");
                continue;
            }
            auto included = std::make_unique<OpenScript>();
            included->name = std::string(directive->argument);
            included->path = current.path.parent_path() / std::filesystem::path(included->name);
            bool cycle = false;
            for (const auto& script : open) cycle = cycle || same_file(script->path, included->path);
            if (cycle || !open_script(*included)) {
                line_error(text, std::string(directive->argument) + (cycle ? ": include cycle" : ": cannot open"),
                           " -> ");
                continue;
            }
            open.push_back(std::move(included));
            continue;
        }
        if (result.exchange_failed) {
            // Nothing more is sent, but every check still ahead has failed.
            if (scriptcheck::is_check_line(text)) show_failed_check(output, result.checks.check(text, line_number));
            if (directive && directive->directive == scriptcheck::Directive::StatusWord)
                show_failed_check(output, result.checks.check_status(directive->argument, line_number));
            if (directive && directive->directive == scriptcheck::Directive::Time)
                show_failed_check(output, result.checks.check_time(directive->argument, line_number, std::nullopt));
            continue;
        }
        if (directive) {
            switch (directive->directive) {
            case scriptcheck::Directive::StatusWord:
                show_failed_check(output, result.checks.check_status(directive->argument, line_number));
                break;
            case scriptcheck::Directive::Atr:
                show_failed_check(output, result.checks.check_atr(directive->argument, line_number));
                break;
            case scriptcheck::Directive::Time:
                show_failed_check(output, result.checks.check_time(directive->argument, line_number, state.last_took));
                break;
            case scriptcheck::Directive::AutoGetResponse:
                if (std::optional<bool> on = scriptcheck::read_switch(directive->argument)) {
                    state.auto_get_response = *on;
                } else {
                    line_error(text, "/auto-get-response takes on or off");
                }
                break;
            case scriptcheck::Directive::Reset: {
                output.write();
                platform::Result<std::vector<std::uint8_t>> atr = link.reset_card();
                if (!atr) {
                    result.checks.reset_failed();
                    line_error(text, "/reset: " + atr.failure().message());
                    break;
                }
                result.checks.atr_received(atr.value());
                std::string reset = "\r\nReset";
                if (!atr.value().empty()) reset += ", ATR " + hex::joined(atr.value());
                output.write_now(reset);
                break;
            }
            case scriptcheck::Directive::Card: {
                if (!extras.card_control) {
                    line_error(text, extras.no_card_control);
                    break;
                }
                output.write();
                platform::Result<std::string> answer = extras.card_control(directive->argument);
                if (!answer) {
                    line_error(text, "/card " + std::string(directive->argument) + ": " + answer.failure().message());
                    break;
                }
                output.write_now("\r\nCard: " + std::string(directive->argument) + ": " + answer.value());
                break;
            }
            case scriptcheck::Directive::Include: break;  // above
            }
            continue;
        }
        if (text[0] == '/') {
            if (text[1] == 'W') {
                scriptcheck::WaitDirective wait = scriptcheck::read_wait(text);
                output.write_now("\r\nWaiting " + std::to_string(wait.milliseconds) + " ms");
                if (wait.pauses()) std::this_thread::sleep_for(std::chrono::milliseconds(wait.milliseconds));
            } else if (text[1] == '"') {
                // Echoed as a C string: up to a NUL the line may hold.
                output.write_now("\r\n\"" + std::string(line.data() + 2));
            } else if (scriptcheck::is_check_line(text)) {
                show_failed_check(output, result.checks.check(text, line_number));
            }
            continue;
        }
        // "{name}" stands for the bytes a check captured.
        if (text.find('{') != std::string_view::npos) {
            scriptcheck::Substituted captured = result.checks.substitute_captures(text);
            if (!captured.error.empty()) {
                line_error(text, captured.error);
                result.checks.command_skipped();
                continue;
            }
            substituted = std::move(captured.text);
            text = substituted;
        }
        std::size_t count = 0;
        if (substituted.empty()) {
            // Parsed in place: the line's pairs never outgrow the command buffer.
            count = hex::parse_hex_pairs(line.data(), command.data());
        } else {
            std::vector<std::uint8_t> bytes(substituted.size() / 2 + 1);
            count = hex::parse_hex_pairs(substituted.c_str(), bytes.data());
            if (count > command.size()) {
                line_error(text, "the command is longer than " + std::to_string(command.size()) + " bytes");
                result.checks.command_skipped();
                continue;
            }
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), command.begin());
        }
        if (count == 0) continue;
        shown += "\r\n> ";
        show_dump(std::span(command).first(count));
        if (step_mode) {
            shown += " PRESS RETURN";
            output.write();
            std::array<char, kStepAnswer> answer;
            std::size_t answer_length = 0;
            if (read_line(input, answer, answer_length) == LineRead::End) {
                result.end = ScriptEnd::InputEnded;
                break;
            }
        } else {
            shown += "\r\n";
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> sent(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(count));
        std::vector<std::uint8_t> assembled;
        bool failed = false;
        for (int follow_ups = 0;; ++follow_ups) {
            // The previous command's text leaves while the card works on this one.
            int reply_length = link.exchange_apdu(command, static_cast<int>(sent.size()), output);
            if (reply_length < 0) {
                if (std::string refusal = link.command_refusal(); !refusal.empty()) {
                    // The link is fine: the run goes on, with a failed check for this command.
                    shown += "\r\n" + refusal + "\r\n";
                    result.checks.command_refused(line_number, std::move(refusal));
                    failed = true;
                    break;
                }
                shown += "\r\nReader busy...\r\n";
                output.write();
                result.exchange_failed = true;
                result.checks.exchange_refused();
                failed = true;
                break;
            }
            auto reply = std::span(command).first(static_cast<std::size_t>(reply_length));
            shown += "< ";
            show_dump(reply);
            std::optional<std::vector<std::uint8_t>> next;
            if (state.auto_get_response && follow_ups < kMostFollowUps)
                next = scriptcheck::follow_up_command(sent, reply);
            if (!next || next->size() > command.size()) {
                assembled.insert(assembled.end(), reply.begin(), reply.end());
                break;
            }
            // 61 XX: the data so far stays and the rest follows; 6C XX: only the retry counts.
            if (reply[reply.size() - 2] == iso7816::t0::kSw1BytesAvailable)
                assembled.insert(assembled.end(), reply.begin(), reply.end() - 2);
            sent = std::move(*next);
            std::copy(sent.begin(), sent.end(), command.begin());
            shown += "\r\n> ";
            show_dump(sent);
            shown += "\r\n";
        }
        state.last_took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (!failed) result.checks.reply_received(assembled);
    }
    shown += "\r\n\r\nEnd of script\r\n";
    if (result.checks.any()) shown += result.checks.summary() + "\r\n";
    output.write();
    return result;
}

}  // namespace script
