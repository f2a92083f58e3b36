#include "framedlink/frame_socket.h"

#include <algorithm>
#include <array>

namespace framedlink {
namespace {

using Clock = std::chrono::steady_clock;

// Fills `into` whole before the deadline; Failed, or TimedOut when the deadline came first.
platform::WaitResult receive_exactly(platform::SocketHandle socket, std::span<std::uint8_t> into,
                                     Clock::time_point deadline, Acknowledge acknowledge) {
    while (!into.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return platform::WaitResult::TimedOut;
        const platform::WaitResult ready = platform::wait_readable(socket, static_cast<int>(left.count()));
        if (ready != platform::WaitResult::Ready) return ready;
        const long got = platform::receive_some(socket, into);
        if (got <= 0) return platform::WaitResult::Failed;
        if (acknowledge == Acknowledge::Promptly) platform::acknowledge_promptly(socket);
        into = into.subspan(static_cast<std::size_t>(got));
    }
    return platform::WaitResult::Ready;
}

}  // namespace

platform::Status send_message(platform::SocketHandle socket, std::span<const std::uint8_t> message) {
    std::optional<Bytes> frame = encode_frame(message);
    if (!frame)
        return platform::Failure{
            "a message of " + std::to_string(message.size()) + " bytes is longer than a frame holds", {}};
    if (!platform::send_all(socket, *frame)) return platform::system_failure("cannot send");
    return platform::success();
}

Received receive_message(platform::SocketHandle socket, std::chrono::milliseconds limit, Acknowledge acknowledge) {
    const Clock::time_point deadline = Clock::now() + limit;
    auto failed = [](platform::WaitResult result) {
        const bool timed_out = result == platform::WaitResult::TimedOut;
        return Received{platform::Failure{timed_out ? "no reply in time" : "the link closed or failed", {}}, timed_out};
    };
    std::array<std::uint8_t, kLengthBytes> length_bytes{};
    if (auto got = receive_exactly(socket, length_bytes, deadline, acknowledge); got != platform::WaitResult::Ready)
        return failed(got);
    Bytes message(static_cast<std::size_t>(length_bytes[0]) << 8 | length_bytes[1]);
    if (auto got = receive_exactly(socket, message, deadline, acknowledge); got != platform::WaitResult::Ready)
        return failed(got);
    return Received{std::move(message), false};
}

}  // namespace framedlink
