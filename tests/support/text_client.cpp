#include "tests/support/text_client.h"

#include <algorithm>
#include <array>

namespace testsupport {

using Clock = std::chrono::steady_clock;

TextClient::TextClient(std::uint16_t port, std::chrono::milliseconds connect_timeout)
    : socket_(platform::open_tcp_socket()) {
    if (!socket_.valid() || !platform::set_blocking(socket_.handle(), false)) return;
    switch (platform::start_connect(socket_.handle(), platform::loopback(port))) {
    case platform::ConnectStart::Connected: connected_ = true; break;
    case platform::ConnectStart::InProgress:
        connected_ = platform::wait_connected(socket_.handle(), static_cast<int>(connect_timeout.count())) ==
                     platform::WaitResult::Ready;
        break;
    case platform::ConnectStart::Failed: break;
    }
    connected_ = connected_ && platform::set_blocking(socket_.handle(), true);
}

bool TextClient::send(std::string_view text) { return platform::send_all(socket_.handle(), platform::as_bytes(text)); }

std::string TextClient::receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count && read_some(deadline, got, count - got.size())) {}
    return got;
}

bool TextClient::wait_closed(std::string* got, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && read_some(deadline, text, 2048)) {}
    if (got) *got = text;
    return closed_;
}

bool TextClient::silent_for(std::chrono::milliseconds wait) {
    return platform::wait_readable(socket_.handle(), static_cast<int>(wait.count())) == platform::WaitResult::TimedOut;
}

bool TextClient::read_some(Clock::time_point deadline, std::string& into, std::size_t most) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 ||
        platform::wait_readable(socket_.handle(), static_cast<int>(left.count())) != platform::WaitResult::Ready)
        return false;
    std::array<std::uint8_t, 2048> buffer;
    const long count = platform::receive_some(socket_.handle(), std::span(buffer).first(std::min(most, buffer.size())));
    if (count <= 0) {
        closed_ = true;
        return false;
    }
    into.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
    return true;
}

}  // namespace testsupport
