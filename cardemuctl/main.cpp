// cardemu-ctl: sends one command to cardemu's control socket and prints the answer.

#include "emulator/control_address.h"
#include "platform/local_socket.h"
#include "kit_version.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitRefused = 1;  // the command was refused, or cardemu cannot be reached
constexpr int kExitUsage = 2;
// Every command is answered at once; an answer this late means cardemu is stuck.
constexpr int kAnswerTimeoutMs = 10'000;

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

bool is_last_line(std::string_view line) { return line.starts_with("ok") || line.starts_with("error:"); }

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
    line += "\n";

    platform::start_network();
    auto address = emulator::parse_control_address(arguments[0]);
    if (!address) {
        std::fprintf(stderr, "cardemu-ctl: %s\n", address.failure().message().c_str());
        return kExitUsage;
    }
    auto socket = emulator::connect_control(address.value());
    if (!socket) {
        std::fprintf(stderr, "cardemu-ctl: %s\n", socket.failure().message().c_str());
        return kExitRefused;
    }
    const platform::SocketHandle handle = socket.value().handle();
    platform::set_receive_timeout(handle, kAnswerTimeoutMs);
    if (!platform::send_text(handle, line)) {
        std::fputs("cardemu-ctl: cannot send the command\n", stderr);
        return kExitRefused;
    }
    std::string answer;
    std::array<std::uint8_t, 1024> buffer{};
    while (true) {
        const std::size_t last_start = answer.rfind('\n', answer.empty() ? 0 : answer.size() - 2);
        const std::string_view last =
            std::string_view(answer).substr(last_start == std::string::npos ? 0 : last_start + 1);
        if (!answer.empty() && answer.back() == '\n' && is_last_line(last)) break;
        long received = platform::receive_some(handle, buffer);
        if (received <= 0) {
            std::fputs(answer.c_str(), stdout);
            std::fputs(
                received < 0 ? "cardemu-ctl: no answer within 10 s\n" : "cardemu-ctl: cardemu closed the connection\n",
                stderr);
            return kExitRefused;
        }
        answer.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received));
    }
    std::fputs(answer.c_str(), stdout);
    const std::size_t last_start = answer.rfind('\n', answer.size() - 2);
    const std::string_view last = std::string_view(answer).substr(last_start == std::string::npos ? 0 : last_start + 1);
    return last.starts_with("ok") ? 0 : kExitRefused;
}
