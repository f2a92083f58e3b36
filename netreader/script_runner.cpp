#include "netreader/script_runner.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace netreader {
namespace {

constexpr std::size_t kScriptLine = 2048;
constexpr std::size_t kCommandBytes = 1024;
// A script line of 2047 characters holds at most 1023 pairs; their dump must fit whole.
constexpr std::size_t kDumpText = hex_dump_capacity(kCommandBytes);

// "/W n": the pause in ms, or -1 when the line holds no readable number, a negative one
// or one beyond an int. Reads like "%s %d" would, without its undefined overflow.
int wait_of(const char* line) {
    const char* p = line;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    errno = 0;
    char* end = nullptr;
    long milliseconds = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || milliseconds < 0 || milliseconds > INT_MAX) return -1;
    return static_cast<int>(milliseconds);
}

}  // namespace

LineRead read_line(std::FILE* input, std::span<char> text, std::size_t& length) {
    length = 0;
    if (input == nullptr || text.empty()) return LineRead::End;
    const std::size_t room = text.size() - 1;
    bool any = false;
    bool too_long = false;
    bool cr_beyond_room = false;  // a CR that fits only if it turns out to be a CR LF line end
    int c;
    while ((c = std::getc(input)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (cr_beyond_room) {
            too_long = true;
            cr_beyond_room = false;
        }
        if (length < room) {
            text[length++] = static_cast<char>(c);
        } else if (c == '\r' && !too_long) {
            cr_beyond_room = true;
        } else {
            too_long = true;
        }
    }
    if (cr_beyond_room && c != '\n') too_long = true;
    if (c == '\n' && !too_long && !cr_beyond_room && length > 0 && text[length - 1] == '\r') --length;
    text[length] = '\0';
    if (!any) return LineRead::End;
    if (too_long) {
        length = 0;
        text[0] = '\0';
        return LineRead::TooLong;
    }
    return LineRead::Line;
}

ScriptEnd run_script(Console& console, CardLink& link, std::FILE* input, const char* mode, const char* file_name) {
    console_print(console, "\r\nLoading script %s ...", file_name);
    // A folder opens for reading on POSIX but holds no lines: it is no script file either.
    std::error_code ignored;
    std::FILE* file = std::filesystem::is_directory(file_name, ignored) ? nullptr : std::fopen(file_name, "rb");
    if (file == nullptr) {
        console_print(console, "\r\nFile not found");
        return ScriptEnd::Finished;
    }
    console_print(console, "OK \r\n");
    const bool step_mode = mode != nullptr && mode[0] == 's';

    std::array<char, kScriptLine> line;
    std::array<std::uint8_t, kCommandBytes> command;
    std::array<char, kDumpText> dump;
    ScriptEnd end = ScriptEnd::Finished;
    std::size_t length = 0;
    for (LineRead read; (read = read_line(file, line, length)) != LineRead::End;) {
        if (read == LineRead::TooLong) {
            console_print(console, "\r\nScript line too long, skipped\r\n");
            continue;
        }
        if (length < 2) continue;
        if (line[0] == '/') {
            if (line[1] == 'W') {
                int milliseconds = wait_of(line.data());
                if (milliseconds >= 0) {
                    console_print(console, "\r\nWaiting %d ms", milliseconds);
                    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                }
            } else if (line[1] == '"') {
                console_print(console, "\r\n%c%s", '"', line.data() + 2);
            }
            continue;
        }
        std::size_t count = parse_hex_pairs(line.data(), command.data());
        if (count == 0) continue;
        console_print(console, "\r\n> ");
        hex_dump(std::span(command).first(count), dump);
        if (step_mode) {
            console_print(console, "%s", dump.data());
            console_print(console, " PRESS RETURN");
            std::array<char, 1024> answer;
            std::size_t answer_length = 0;
            if (read_line(input, answer, answer_length) == LineRead::End) {
                end = ScriptEnd::InputEnded;
                break;
            }
        } else {
            console_print(console, "%s\r\n", dump.data());
        }
        int status = 0;
        int result = link.exchange_apdu(command, static_cast<int>(count), status);
        if (result < 0) {
            console_print(console, "\r\nReader busy...\r\n");
            break;
        }
        console_print(console, "< ");
        hex_dump(std::span(command).first(static_cast<std::size_t>(result)), dump);
        console_print(console, "%s", dump.data());
    }
    std::fclose(file);
    console_print(console, "\r\n\r\n%s\r\n", "End of script");
    return end;
}

}  // namespace netreader
