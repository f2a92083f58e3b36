// oskaro: the console network reader. It takes no options; endpoints and file names are fixed.
#include "netreader/card_link.h"
#include "netreader/console.h"
#include "netreader/prompt.h"
#include "netreader/reader_server.h"
#include "netreader/script_runner.h"
#include "platform/console.h"

#include <cstdio>

int main() {
    // The same bytes on every system's console: "\n" line ends, no Ctrl+Z end of input.
    platform::use_binary_console();
    netreader::Console console(stdout);
    netreader::console_print(console, "Oskaro 1.0\n");

    netreader::CardLink link(console, [](netreader::CardLink& up) {
        netreader::run_script(up.console(), up, nullptr, "", "simuscript.txt");
    });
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
