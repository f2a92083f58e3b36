#pragma once
// The network reader's Reader> command loop.

#include "netreader/supervised_card_link.h"
#include "netreader/console.h"

#include <cstdio>

namespace netreader {

// Reads commands from input until "exit" (or the end of input, taken as "exit"):
// "reset", "read FILE [s]" runs a script, anything else is sent as hexadecimal APDU
// bytes with their "Tx: " / "Rx: " lines. A line of more than 1023 characters is refused
// whole with a line of text.
void run_prompt(Console& console, CardLink& link, std::FILE* input);

}  // namespace netreader
