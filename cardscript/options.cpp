#include "cardscript/options.h"

#include "kit_version.h"

#include <charconv>
#include <cmath>

namespace cardscript {
namespace {

constexpr double kLongestWaitSeconds = 24.0 * 3600;

std::optional<std::chrono::milliseconds> parse_wait(std::string_view text) {
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kLongestWaitSeconds)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

}  // namespace

const char* const kHelpText =
    "Usage: cardscript [OPTIONS] SCRIPT...\n"
    "Runs APDU script files against a card and checks the card's replies.\n"
    "\n"
    "Options:\n"
    "  --emulator HOST:PORT  talk to a card emulator directly (default 127.0.0.1:2020)\n"
    "  --reader HOST:PORT    go through a network reader's reader protocol (oskaro: 127.0.0.1:8080)\n"
    "  --pcsc[=READER]       go through PC/SC: READER (a name or its start), else the first with a card\n"
    "  --framed HOST:PORT    talk to cardemu's framed link (127.0.0.1:2120): whole APDUs, extended\n"
    "                        ones too, on command lines that may go on after a trailing \\\n"
    "  --wait SECONDS        how long to wait for the card before giving up (default 5)\n"
    "  --junit FILE          also write a JUnit XML report: a test suite per script,\n"
    "                        a test case per check\n"
    "  --tap FILE            also write a TAP (version 13) report: a test point per check\n"
    "  --control PATH        cardemu's control channel (its --control PATH, or tcp:PORT),\n"
    "                        where \"/card COMMAND\" lines send their faults\n"
    "  --capture FILE        also write every exchange to FILE as a pcapng capture that\n"
    "                        Wireshark's iso7816 dissector reads (a FIFO is read live)\n"
    "  --explain             also tell every exchange field by field: the command's\n"
    "                        instruction, parameters and case, the reply's data and status\n"
    "  --verbose             also say on standard error what it connects to and how\n"
    "                        each script ends\n"
    "  --log FILE            append those lines and what each script starts, each after\n"
    "                        the time of day, to FILE\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "Script lines: \"//\" a comment, \"/W n\" waits n ms, \"/\"text\" echoes the text,\n"
    "\"/= 90 00\" checks the previous command's reply (XX: any byte, *: any bytes,\n"
    "| between alternatives, {name} or {name:N} captures for later commands), \"/sw\",\n"
    "\"/include\", \"/reset\", \"/atr\", \"/time\", \"/auto-get-response\" and \"/card\" lines,\n"
    "${NAME} from the environment; any other line is a command in hexadecimal pairs.\n"
    "\n"
    "Exit status: 0 every check passed and every exchange succeeded, 1 a check or an\n"
    "exchange failed, 2 bad options, a script that cannot be read or a report that cannot\n"
    "be written, 3 no card reachable. See cardscript(1).\n";

std::string version_text() { return std::string("cardscript ") + kit::kVersion + "\n"; }

platform::Result<Options> parse_options(const std::vector<std::string_view>& arguments) {
    Options options;
    for (std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--version") options.version = true;
    }
    if (options.version) return options;
    bool route_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        const bool takes_value = argument == "--emulator" || argument == "--reader" || argument == "--framed" ||
                                 argument == "--wait" || argument == "--junit" || argument == "--capture" ||
                                 argument == "--log" || argument == "--tap" || argument == "--control";
        if (takes_value) {
            if (i + 1 >= arguments.size()) return platform::failure(std::string(argument) + " needs a value");
            std::string_view value = arguments[++i];
            if (argument == "--wait") {
                std::optional<std::chrono::milliseconds> wait = parse_wait(value);
                if (!wait)
                    return platform::failure("--wait takes a number of seconds, not \"" + std::string(value) + "\"");
                options.wait = *wait;
            } else if (argument == "--capture") {
                if (value.empty()) return platform::failure("--capture needs a file name");
                options.capture_file = std::string(value);
            } else if (argument == "--log") {
                if (value.empty()) return platform::failure("--log needs a file name");
                options.log_file = std::string(value);
            } else if (argument == "--tap") {
                if (value.empty()) return platform::failure("--tap needs a file name");
                options.tap_file = std::string(value);
            } else if (argument == "--control") {
                auto address = emulator::parse_control_address(value);
                if (!address) return platform::failure("--control: " + address.failure().message());
                options.control = address.value();
            } else if (argument == "--junit") {
                if (value.empty()) return platform::failure("--junit needs a file name");
                options.junit_file = std::string(value);
            } else {
                if (route_given) return platform::failure("give one of --emulator, --reader and --framed, once");
                std::optional<platform::Ipv4Endpoint> endpoint = parse_endpoint(value);
                if (!endpoint)
                    return platform::failure(std::string(argument) + " takes HOST:PORT, not \"" + std::string(value) +
                                             "\"");
                options.route = argument == "--reader"   ? Route::Reader
                                : argument == "--framed" ? Route::Framed
                                                         : Route::Emulator;
                options.endpoint = *endpoint;
                route_given = true;
            }
        } else if (argument == "--pcsc" || argument.starts_with("--pcsc=")) {
            if (route_given) return platform::failure("give one of --emulator, --reader, --framed and --pcsc, once");
            options.route = Route::Pcsc;
            if (argument != "--pcsc")
                options.pcsc_reader = std::string(argument.substr(std::string_view("--pcsc=").size()));
            route_given = true;
        } else if (argument == "--explain") {
            options.explain = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument.starts_with("--")) {
            return platform::failure("unknown option " + std::string(argument));
        } else {
            options.scripts.emplace_back(argument);
        }
    }
    if (options.scripts.empty()) return platform::failure("no script given");
    return options;
}

}  // namespace cardscript
