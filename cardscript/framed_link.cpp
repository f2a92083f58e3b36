#include "cardscript/framed_link.h"

#include "cardscript/emulator_link.h"
#include "framedlink/frame_socket.h"

#include <algorithm>

namespace cardscript {

bool FramedLink::connect(std::chrono::milliseconds wait) {
    socket_ = connect_within(emulator_, wait);
    if (!socket_.valid()) return false;
    const std::uint8_t power_on = static_cast<std::uint8_t>(framedlink::Control::PowerOn);
    if (!framedlink::send_message(socket_.handle(), std::span(&power_on, 1))) {
        socket_.close();
        return false;
    }
    std::vector<std::uint8_t> atr;
    if (asks_atr_) {
        const std::uint8_t get_atr = static_cast<std::uint8_t>(framedlink::Control::GetAtr);
        if (!framedlink::send_message(socket_.handle(), std::span(&get_atr, 1))) {
            socket_.close();
            return false;
        }
        framedlink::Received received = framedlink::receive_message(socket_.handle(), kExchangeTimeout);
        if (!received.message) {
            socket_.close();
            return false;
        }
        atr = std::move(received.message.value());
    }
    ++power_ups_.count;
    power_ups_.atr = std::move(atr);
    return true;
}

platform::Result<std::vector<std::uint8_t>> FramedLink::reset_card() {
    if (!socket_.valid() && !connect(std::chrono::milliseconds(0))) return platform::Failure{"no card reachable", {}};
    for (framedlink::Control control : {framedlink::Control::Reset, framedlink::Control::GetAtr}) {
        const auto code = static_cast<std::uint8_t>(control);
        if (!framedlink::send_message(socket_.handle(), std::span(&code, 1))) {
            socket_.close();
            return platform::Failure{"the link broke during the reset", {}};
        }
    }
    framedlink::Received atr = framedlink::receive_message(socket_.handle(), kExchangeTimeout);
    if (!atr.message) {
        socket_.close();
        return platform::Failure{"no ATR came after the reset", {}};
    }
    return std::move(atr.message.value());
}

int FramedLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    if (!socket_.valid() && !connect(std::chrono::milliseconds(0))) return -1;
    const auto command = buffer.first(static_cast<std::size_t>(length));
    if (!framedlink::send_message(socket_.handle(), command)) {
        socket_.close();
        return -1;
    }
    if (meanwhile) meanwhile->command_sent();
    framedlink::Received received = framedlink::receive_message(socket_.handle(), kExchangeTimeout);
    // A reply that is not whole, or longer than a command line could hold, ends the link.
    if (!received.message || received.message.value().size() < 2 || received.message.value().size() > buffer.size()) {
        socket_.close();
        return -1;
    }
    const auto& reply = received.message.value();
    std::copy(reply.begin(), reply.end(), buffer.begin());
    return static_cast<int>(reply.size());
}

}  // namespace cardscript
