#pragma once
// The client side of cardemu's control channel: one control line sent, its answer read back
// (every line up to one that starts with "ok" or "error:"). cardemu-ctl and cardscript's
// "/card" lines use it.

#include "emulator/control_address.h"

#include <chrono>
#include <string>
#include <string_view>

namespace cardcontrol {

// Every control line is answered at once; an answer this late means cardemu is stuck.
inline constexpr std::chrono::milliseconds kAnswerTimeout{10'000};

struct ControlAnswer {
    std::string text;     // what was answered, each line with its line end
    std::string failure;  // why no whole answer came; empty when one did
    bool ok() const;      // a whole answer whose last line starts with "ok"
};

// Connects to the control channel at address, sends the line (without a line end of its own;
// one is added) and reads the whole answer. A failure when the line holds a line end, when
// cardemu cannot be reached, closes the connection early, or does not answer within
// kAnswerTimeout; text then keeps what was answered so far.
ControlAnswer send_control_line(const emulator::ControlAddress& address, std::string_view line);

}  // namespace cardcontrol
