// Network reader script files, run against a memory card, plain and in step mode; and
// the line reader they share with the prompt, with buffers of every size.

#include "fuzz/netreader_link.h"
#include "script/script_runner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Reads the script line by line with a buffer of `room` characters and compares with the
// lines as they stand in the bytes: LF or CR LF dropped, a longer line refused whole.
template <typename Source>
void read_lines_from(Source& file, std::span<const std::uint8_t> bytes, std::size_t room) {
    std::vector<char> text(room);
    std::string_view rest = fuzzsupport::as_text(bytes);
    std::size_t length = 0;
    for (script::LineRead read; (read = script::read_line(file, text, length)) != script::LineRead::End;) {
        fuzzsupport::check(!rest.empty(), "no line is read past the end");
        std::size_t end = rest.find('\n');
        std::string_view expected = rest.substr(0, end);
        if (end != std::string_view::npos && !expected.empty() && expected.back() == '\r') expected.remove_suffix(1);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        fuzzsupport::check(length < room && text[length] == '\0', "a line leaves room for its NUL and ends with it");
        if (expected.size() > room - 1) {
            fuzzsupport::check(read == script::LineRead::TooLong && length == room - 1 &&
                                   std::string_view(text.data(), length) == expected.substr(0, room - 1),
                               "a long line is refused whole, keeping only what fitted");
        } else {
            fuzzsupport::check(read == script::LineRead::Line, "a line that fits is read");
            fuzzsupport::check(std::string_view(text.data(), length) == expected, "a line is read as it stands");
        }
    }
    fuzzsupport::check(rest.empty(), "every line is read");
}

// Both sources: a C stream as the prompt reads, a file buffer as a script file is read.
void read_all_lines(const std::string& path, std::span<const std::uint8_t> bytes, std::size_t room) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    fuzzsupport::check(file != nullptr, "script opens");
    read_lines_from(file, bytes, room);
    std::fclose(file);
    std::filebuf buffer;
    fuzzsupport::check(buffer.open(path, std::ios::in | std::ios::binary) != nullptr, "script opens as a buffer");
    read_lines_from(buffer, bytes, room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t choice = input.byte();
    auto script = input.rest();
    // "/W n" really sleeps n ms; waits are no input fault, only slow.
    if (fuzzsupport::as_text(script).find("/W") != std::string_view::npos) return 0;
    std::string path = fuzzsupport::scratch_file("script.txt", script);
    read_all_lines(path, script, 1 + choice % 64u);

    auto& shared = fuzzsupport::netreader_link();
    netreader::CardLink& link = shared.ready();
    if (choice & 0x80) {
        // Step mode: the answers to "PRESS RETURN" come from the script itself.
        std::FILE* answers = std::fopen(path.c_str(), "rb");
        fuzzsupport::check(answers != nullptr, "answers open");
        script::run_script(shared.console, link, answers, "s", path.c_str());
        std::fclose(answers);
    } else {
        script::run_script(shared.console, link, nullptr, "", path.c_str());
    }
    return 0;
}
