// cardemu-ctl: sends one command to cardemu's control socket and prints the answer.

#include "cardcontrol/control_client.h"
#include "emulator/control_address.h"
#include "platform/socket.h"
#include "kit_version.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitRefused = 1;  // the command was refused, or cardemu cannot be reached
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: cardemu-ctl PATH|tcp:PORT COMMAND [ARGUMENT...]\n"
    "       cardemu-ctl --help | --version\n"
    "\n"
    "Sends COMMAND to the cardemu whose --control socket is PATH (or whose loopback control\n"
    "port is PORT) and prints its answer. With --cards, \"card K COMMAND\" names the card.\n"
    "Commands: remove, insert, remove-for DURATION, delay DURATION [jitter DURATION] [times K],\n"
    "stall [times K], answer N SW [times K], truncate N BYTES [times K], drop-link N [times K],\n"
    "garbage N [times K], clear, status. DURATION: 500ms or 2s; N: the exchange from now\n"
    "(1: the next). Exit status: 0 when the command is done, 1 when it is refused or cardemu\n"
    "cannot be reached, 2 for bad usage.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::printf("cardemu-ctl %s\n", kit::kVersion);
        return 0;
    }
    if (arguments.size() < 2) {
        std::fputs("cardemu-ctl: needs the control socket's path and a command\nTry 'cardemu-ctl --help'.\n", stderr);
        return kExitUsage;
    }
    std::string line(arguments[1]);
    for (std::size_t i = 2; i < arguments.size(); ++i) line += " " + std::string(arguments[i]);
    if (line.find('\n') != std::string::npos) {
        std::fputs("cardemu-ctl: a command is one line\n", stderr);
        return kExitUsage;
    }
    platform::start_network();
    auto address = emulator::parse_control_address(arguments[0]);
    if (!address) {
        std::fprintf(stderr, "cardemu-ctl: %s\n", address.failure().message().c_str());
        return kExitUsage;
    }
    const cardcontrol::ControlAnswer answer = cardcontrol::send_control_line(address.value(), line);
    std::fputs(answer.text.c_str(), stdout);
    if (!answer.failure.empty()) std::fprintf(stderr, "cardemu-ctl: %s\n", answer.failure.c_str());
    return answer.ok() ? 0 : kExitRefused;
}
