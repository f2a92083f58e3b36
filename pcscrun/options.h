#pragma once
// kit-pcsc-run's command line.

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcscrun {

// More readers than this is a typing error rather than a test.
inline constexpr int kMostCards = 16;

struct Options {
    int cards = 1;
    std::optional<std::string> card;     // --card: cardemu's card NAME or PROFILE
    std::optional<std::string> driver;   // --driver: libkit_ifd.so to load instead of the installed one
    std::optional<std::string> cardemu;  // --cardemu: the card emulator to start instead of the installed one
    std::vector<std::string> command;    // after "--"
    bool help = false;
    bool version = false;
};

// The options, or a failure saying why the command line is refused.
platform::Result<Options> parse_options(const std::vector<std::string_view>& arguments);

extern const char* const kHelpText;

}  // namespace pcscrun
