#include "netreader/prompt.h"

#include "hex/dump.h"
#include "hex/pairs.h"
#include "netreader/reader_atr.h"
#include "script/script_runner.h"

#include <array>
#include <string>
#include <string_view>

namespace netreader {
namespace {

// A console line and its terminator; a longer line is refused whole.
constexpr std::size_t kConsoleLine = 1024;
// "read FILE s" needs three words; a fourth is read and ignored.
constexpr std::size_t kWordsRead = 4;
using Words = std::array<std::string, kWordsRead>;

// The line's words split at spaces, CR and LF (a tab is no delimiter); missing ones empty.
Words split_words(std::string_view line) {
    Words words;
    std::size_t stored = 0;
    std::size_t position = 0;
    while (stored < words.size()) {
        position = line.find_first_not_of(" \r\n", position);
        if (position == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \r\n", position);
        if (end == std::string_view::npos) end = line.size();
        words[stored++] = std::string(line.substr(position, end - position));
        position = end;
    }
    return words;
}

std::string bytes_text(const char* lead, const std::uint8_t* bytes, std::size_t count) {
    std::string text = lead;
    hex::append_spaced(text, std::span(bytes, count));
    return text;
}

}  // namespace

void run_prompt(Console& console, CardLink& link, std::FILE* input) {
    console_print(console, "\n\nReader>");
    std::array<char, kConsoleLine> line;
    bool done = false;
    while (!done) {
        std::size_t length = 0;
        switch (script::read_line(input, line, length)) {
        case script::LineRead::End:
            done = true;  // the end of input ends the reader as "exit" does
            break;
        case script::LineRead::TooLong:
            console_print(console, "\nLine too long (more than %d characters), ignored",
                          static_cast<int>(kConsoleLine - 1));
            break;
        case script::LineRead::Line: {
            // The words are those of the line's text, which ends at a NUL typed into it.
            Words words = split_words(std::string_view(line.data()));
            if (words[0] == "exit") {
                done = true;
            } else if (words[0] == "reset") {
                int count = 0;
                reader_atr(count);
            } else if (words[0] == "read") {
                if (script::run_script(console, link, input, words[2].c_str(), words[1].c_str()).end ==
                    script::ScriptEnd::InputEnded)
                    done = true;
            } else {
                auto* bytes = reinterpret_cast<std::uint8_t*>(line.data());
                std::size_t count = hex::parse_hex_pairs(line.data(), bytes);
                if (count > 0) {
                    console_print(console, "%s", bytes_text("Tx: ", bytes, count).c_str());
                    int result = link.exchange_apdu(platform::as_writable_bytes(line), static_cast<int>(count));
                    if (result >= 0)
                        console_print(console, "%s",
                                      bytes_text("\nRx: ", bytes, static_cast<std::size_t>(result)).c_str());
                }
            }
            break;
        }
        }
        console_print(console, "\nReader>");
    }
}

}  // namespace netreader
