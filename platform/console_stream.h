#pragma once
// The console streams of a program that prints and reads the same bytes on every system.

#include <cstdio>
#include <string_view>

namespace platform {

// Standard output and error pass bytes through unchanged (no "\n" to "\r\n", Windows'
// text mode), and so does standard input unless a person types it at a console.
void use_binary_console();

// Writes text to the stream whole and at once: what the stream holds is flushed first, so the
// order of all it was given stays; the text itself goes straight to the stream's file where
// the system allows (one system call, no copy through the stream's buffer). False when not
// all of it could be written.
bool write_at_once(std::FILE* stream, std::string_view text);

// Whether what is written to the stream may be read as it comes: true for a terminal, a pipe,
// a socket or anything unknown; false for a regular file, and on POSIX for a device that is
// no terminal (such as /dev/null).
bool may_be_read_live(std::FILE* stream);

}  // namespace platform
