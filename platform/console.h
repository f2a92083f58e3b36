#pragma once
// The console streams of a program that prints and reads the same bytes on every system.

namespace platform {

// Standard input, output and error pass bytes through unchanged: no "\n" to "\r\n" on
// output, no "\r\n" to "\n" and no end of input at Ctrl+Z on input (Windows' text mode).
void use_binary_console();

}  // namespace platform
