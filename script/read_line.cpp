#include "script/read_line.h"

#include <cstdio>

namespace script {
namespace {

// The line splitting shared by every source: next() gives one character or EOF.
template <typename NextChar>
LineRead read_line_from(NextChar next, std::span<char> text, std::size_t& length) {
    length = 0;
    if (text.empty()) return LineRead::End;
    const std::size_t room = text.size() - 1;
    bool any = false;
    bool too_long = false;
    bool cr_beyond_room = false;  // a CR that fits only if it turns out to be a CR LF line end
    int c;
    while ((c = next()) != EOF) {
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
        // What fitted stays, so that the caller can tell what kind of line it was.
        length = room;
        text[length] = '\0';
        return LineRead::TooLong;
    }
    return LineRead::Line;
}

}  // namespace

LineRead read_line(std::FILE* input, std::span<char> text, std::size_t& length) {
    length = 0;
    if (input == nullptr) return LineRead::End;
    return read_line_from([input] { return std::getc(input); }, text, length);
}

LineRead read_line(std::streambuf& input, std::span<char> text, std::size_t& length) {
    // sbumpc reads from the buffer without the per-character lock that getc takes.
    static_assert(std::streambuf::traits_type::eof() == EOF);
    return read_line_from([&input] { return input.sbumpc(); }, text, length);
}

}  // namespace script
