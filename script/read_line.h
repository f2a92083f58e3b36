#pragma once
// Script lines and console lines are read alike: one line at a time, its line end dropped.

#include <cstddef>
#include <cstdio>
#include <span>
#include <streambuf>

namespace script {

enum class LineRead { Line, TooLong, End };

// Reads one line into text (NUL-terminated) and drops its line end, LF or CR LF only. A
// line with more than text.size() - 1 characters is read to its end and refused whole
// (TooLong): text then holds only its first text.size() - 1 characters, for telling what
// kind of line it was, never to be acted on as the line. End when nothing is left to
// read; a last line without a line end is a Line with all its characters.
LineRead read_line(std::FILE* input, std::span<char> text, std::size_t& length);
// The same for a stream of the program's own, such as an open script file.
LineRead read_line(std::streambuf& input, std::span<char> text, std::size_t& length);

}  // namespace script
