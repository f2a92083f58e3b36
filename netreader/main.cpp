// oskaro: the console network reader. Endpoints and file names are fixed; the only options
// are --help and --version, which print and end at once. Any other argument is ignored.
#include "netreader/supervised_card_link.h"
#include "netreader/console.h"
#include "netreader/prompt.h"
#include "netreader/reader_server.h"
#include "script/script_runner.h"
#include "platform/console_stream.h"

#include "kit_version.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kHelpText =
    "Usage: oskaro\n"
    "       oskaro --help | --version\n"
    "A console card reader for a card emulator on TCP 127.0.0.1:2020 (such as cardemu).\n"
    "\n"
    "At the Reader> prompt: a line of hexadecimal digits is an APDU, \"read FILE\" runs a\n"
    "script (\"read FILE s\" one command at a time), \"exit\" leaves. Each time the card\n"
    "link comes up, simuscript.txt in the working folder runs. Client applications use the\n"
    "card through the reader protocol on TCP 127.0.0.1:8080, one at a time.\n"
    "\n"
    "It reads no other options, configuration files or environment variables.\n"
    "See oskaro(1).\n";

enum class Asked { Session, Help, Version };

// --help wins over --version wherever each stands; other arguments are ignored.
Asked what_is_asked(int argc, char** argv) {
    Asked asked = Asked::Session;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help") return Asked::Help;
        if (argument == "--version") asked = Asked::Version;
    }
    return asked;
}

}  // namespace

int main(int argc, char** argv) {
    if (const Asked asked = what_is_asked(argc, argv); asked != Asked::Session) {
        if (asked == Asked::Help) std::fputs(kHelpText, stdout);
        else std::printf("oskaro %s\n", kit::kVersion);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // The same bytes on every system's console: "\n" line ends, no Ctrl+Z end of input.
    platform::use_binary_console();
    netreader::Console console(stdout);
    netreader::console_print(console, "Oskaro 1.0\n");

    netreader::CardLink link(
        console, [](netreader::CardLink& up) { script::run_script(up.console(), up, nullptr, "", "simuscript.txt"); });
    link.start_card_link();
    netreader::console_print(console, "type exit to leave\n");

    // The server also brings the socket layer up, which the card link relies on.
    netreader::ReaderServer server(console, link);
    server.start_reader_server();
    link.start_supervisor_thread();

    netreader::run_prompt(console, link, stdin);

    netreader::console_write_direct(console, "\nGoodbye...\n");
    link.stop_card_link();
    netreader::console_write_direct(console, "Reader down...\n");

    server.stop_reader_server();
    // server, then link (with the card-link lock), then console (with the console lock).
    return 0;
}
