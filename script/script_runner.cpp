#include "script/script_runner.h"

#include "hex/dump.h"
#include "hex/pairs.h"
#include "scriptcheck/wait_directive.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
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

ScriptResult run_script(Output& out, ApduLink& link, std::FILE* input, const char* mode, const char* file_name,
                        const ScriptLimits& limits) {
    ScriptResult result;
    out.write("\r\nLoading script " + std::string(file_name) + " ...");
    // Only a regular file is a script: a folder holds no lines, and opening a FIFO or a
    // device could wait for a writer forever.
    std::error_code ignored;
    std::filebuf file;
    if (!std::filesystem::is_regular_file(file_name, ignored) ||
        file.open(file_name, std::ios::in | std::ios::binary) == nullptr) {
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
    std::size_t length = 0;
    std::size_t line_number = 0;
    for (LineRead read; (read = read_line(file, line, length)) != LineRead::End;) {
        ++line_number;
        if (limits.continued_lines && read == LineRead::Line) read = continue_line(file, line, length, line_number);
        const std::string_view text(line.data(), length);
        if (read == LineRead::TooLong && scriptcheck::is_check_line(text)) {
            show_failed_check(output, result.checks.check_too_long(text, line_number, script_line - 1));
            continue;
        }
        if (result.exchange_failed) {
            // Nothing more is sent, but every check still ahead has failed.
            if (read == LineRead::Line && scriptcheck::is_check_line(text))
                show_failed_check(output, result.checks.check(text, line_number));
            continue;
        }
        if (read == LineRead::TooLong) {
            output.write_now("\r\nScript line too long, skipped\r\n");
            continue;
        }
        if (length < 2) continue;
        if (line[0] == '/') {
            if (line[1] == 'W') {
                scriptcheck::WaitDirective wait = scriptcheck::read_wait(text);
                output.write_now("\r\nWaiting " + std::to_string(wait.milliseconds) + " ms");
                if (wait.pauses()) std::this_thread::sleep_for(std::chrono::milliseconds(wait.milliseconds));
            } else if (line[1] == '"') {
                // Echoed as a C string: up to a NUL the line may hold.
                output.write_now("\r\n\"" + std::string(line.data() + 2));
            } else if (scriptcheck::is_check_line(text)) {
                show_failed_check(output, result.checks.check(text, line_number));
            }
            continue;
        }
        std::size_t count = hex::parse_hex_pairs(line.data(), command.data());
        if (count == 0) continue;
        shown += "\r\n> ";
        shown.append(dump.data(), hex::hex_dump(std::span(command).first(count), dump));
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
        // The previous command's text leaves while the card works on this one.
        int reply_length = link.exchange_apdu(command, static_cast<int>(count), output);
        if (reply_length < 0) {
            if (std::string refusal = link.command_refusal(); !refusal.empty()) {
                // The link is fine: the run goes on, with a failed check for this command.
                shown += "\r\n" + refusal + "\r\n";
                result.checks.command_refused(line_number, std::move(refusal));
                continue;
            }
            shown += "\r\nReader busy...\r\n";
            output.write();
            result.exchange_failed = true;
            result.checks.exchange_refused();
            continue;
        }
        auto reply = std::span(command).first(static_cast<std::size_t>(reply_length));
        result.checks.reply_received(reply);
        shown += "< ";
        shown.append(dump.data(), hex::hex_dump(reply, dump));
    }
    shown += "\r\n\r\nEnd of script\r\n";
    if (result.checks.any()) shown += result.checks.summary() + "\r\n";
    output.write();
    return result;
}

}  // namespace script
