#pragma once
// The console streams of a program that prints and reads the same bytes on every system.

namespace platform {

// Standard output and error pass bytes through unchanged (no "\n" to "\r\n", Windows'
// text mode), and so does standard input unless a person types it at a console.
void use_binary_console();

}  // namespace platform
