#include "cardcontrol/control_client.h"

#include "platform/local_socket.h"
#include "platform/socket.h"

#include <array>
#include <cstdint>

namespace cardcontrol {
namespace {

// The answer's last whole line, without its line end; empty while none has ended.
std::string_view last_line(std::string_view answer) {
    if (answer.empty() || answer.back() != '\n') return {};
    answer.remove_suffix(1);
    const std::size_t start = answer.rfind('\n');
    return start == std::string_view::npos ? answer : answer.substr(start + 1);
}

bool is_last_line(std::string_view line) { return line.starts_with("ok") || line.starts_with("error:"); }

}  // namespace

bool ControlAnswer::ok() const { return failure.empty() && last_line(text).starts_with("ok"); }

ControlAnswer send_control_line(const emulator::ControlAddress& address, std::string_view line) {
    ControlAnswer answer;
    if (line.find('\n') != std::string_view::npos) {
        answer.failure = "a command is one line";
        return answer;
    }
    auto socket = emulator::connect_control(address);
    if (!socket) {
        answer.failure = socket.failure().message();
        return answer;
    }
    const platform::SocketHandle handle = socket.value().handle();
    platform::set_receive_timeout(handle, static_cast<int>(kAnswerTimeout.count()));
    if (!platform::send_text(handle, std::string(line) + "\n")) {
        answer.failure = "cannot send the command";
        return answer;
    }
    std::array<std::uint8_t, 1024> buffer{};
    while (!is_last_line(last_line(answer.text))) {
        const long received = platform::receive_some(handle, buffer);
        if (received <= 0) {
            answer.failure = received < 0 ? "no answer within 10 s" : "cardemu closed the connection";
            return answer;
        }
        answer.text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received));
    }
    return answer;
}

}  // namespace cardcontrol
