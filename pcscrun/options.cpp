#include "pcscrun/options.h"

#include <charconv>

namespace pcscrun {

const char* const kHelpText =
    "usage: kit-pcsc-run [--cards N] [--card NAME|PROFILE] [--driver PATH] [--cardemu PATH] -- COMMAND [ARGS...]\n"
    "Runs COMMAND beside a private pcscd with N emulated cards as readers of the kit's driver;\n"
    "PCSCLITE_CSOCK_NAME points the command at it. See kit-pcsc-run(1).\n";

namespace {

std::optional<int> parse_count(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMostCards) return {};
    return value;
}

}  // namespace

platform::Result<Options> parse_options(const std::vector<std::string_view>& arguments) {
    Options options;
    std::size_t at = 0;
    for (; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (argument == "--") {
            ++at;
            break;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        const bool takes_value =
            argument == "--cards" || argument == "--card" || argument == "--driver" || argument == "--cardemu";
        if (!takes_value)
            return platform::failure("unknown option " + std::string(argument) + " (the command goes after --)");
        if (at + 1 >= arguments.size()) return platform::failure(std::string(argument) + " needs a value");
        const std::string_view value = arguments[++at];
        if (argument == "--cards") {
            std::optional<int> cards = parse_count(value);
            if (!cards) return platform::failure("--cards takes a number from 1 to " + std::to_string(kMostCards));
            options.cards = *cards;
        } else if (argument == "--card") {
            options.card = std::string(value);
        } else if (argument == "--driver") {
            options.driver = std::string(value);
        } else {
            options.cardemu = std::string(value);
        }
    }
    for (; at < arguments.size(); ++at) options.command.emplace_back(arguments[at]);
    if (options.command.empty() && !options.version)
        return platform::failure("no command (kit-pcsc-run [OPTIONS] -- COMMAND)");
    return options;
}

}  // namespace pcscrun
