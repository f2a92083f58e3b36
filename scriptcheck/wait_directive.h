#pragma once
// The "/W" line of a script, read the same way by both programs.

#include <string_view>

namespace scriptcheck {

struct WaitDirective {
    int milliseconds = 0;  // the number as read, shown in the "Waiting" line
    bool pauses() const { return milliseconds > 0; }
};

// Reads the number after the line's first word as "%s %d" would: blanks, an optional
// sign, decimal digits (anything after them is ignored). A line without such a number,
// or with one beyond an int, reads as 0. Only a positive number pauses.
WaitDirective read_wait(std::string_view line);

}  // namespace scriptcheck
