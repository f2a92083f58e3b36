// The fake card as a small process, for end-to-end tests of the real programs.
//   fake_card [--port N] [--script FILE] [--silent]
// Script lines are "COMMAND HEX => REPLY HEX"; lines starting with # are ignored. Commands
// beyond the script are answered like a plain memory card unless --silent is given.
// Prints "fake card listening on port N" once it accepts connections; ends on SIGINT or SIGTERM.
#include "tests/support/fake_card.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::uint16_t port = 2020;
    std::string script;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (argument == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (argument == "--silent") {
            silent = true;
        } else {
            std::fprintf(stderr, "usage: fake_card [--port N] [--script FILE] [--silent]\n");
            return 2;
        }
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

    testsupport::FakeCard card(port);
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "fake_card: cannot read %s\n", script.c_str());
            return 1;
        }
        for (std::string line; std::getline(in, line);) {
            auto arrow = line.find("=>");
            if (line.empty() || line[0] == '#' || arrow == std::string::npos) continue;
            card.expect(testsupport::hex(line.substr(0, arrow)), testsupport::hex(line.substr(arrow + 2)));
        }
    }
    if (!silent) card.set_responder(testsupport::memory_card_reply);
    if (!card.start()) {
        std::fprintf(stderr, "fake_card: cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("fake card listening on port %u\n", card.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    card.stop();
    for (const auto& failure : card.failures()) std::fprintf(stderr, "fake_card: %s\n", failure.c_str());
    return 0;
}
