#include "pcsc/framed_link.h"

#include "framedlink/frame_socket.h"

#include <algorithm>

namespace pcsc {
namespace {

constexpr std::size_t kShortestAtr = 2;
constexpr std::size_t kLongestAtr = 33;
constexpr std::uint8_t kDirectConvention = 0x3B;
constexpr std::uint8_t kInverseConvention = 0x3F;
// A short APDU: header, Lc, 255 data bytes, Le.
constexpr std::size_t kLongestShortCommand = 4 + 1 + 255 + 1;

bool plausible_atr(std::span<const std::uint8_t> atr) {
    return atr.size() >= kShortestAtr && atr.size() <= kLongestAtr &&
           (atr[0] == kDirectConvention || atr[0] == kInverseConvention);
}

}  // namespace

platform::Status FramedLink::open() {
    if (auto opened = TcpLink::open(); !opened) return opened;
    return power_and_read_atr(false);
}

platform::Status FramedLink::restart() {
    if (is_open() && power_and_read_atr(true)) return platform::success();
    return open();
}

void FramedLink::power_down() {
    if (!is_open()) return;
    const Bytes off{static_cast<std::uint8_t>(framedlink::Control::PowerOff)};
    if (!framedlink::send_message(handle(), off)) close();
}

platform::Status FramedLink::power_and_read_atr(bool reset) {
    const Bytes power{static_cast<std::uint8_t>(reset ? framedlink::Control::Reset : framedlink::Control::PowerOn)};
    const Bytes ask_atr{static_cast<std::uint8_t>(framedlink::Control::GetAtr)};
    auto failed = [this](platform::Failure failure) {
        close();
        return platform::Status(std::move(failure));
    };
    if (auto sent = framedlink::send_message(handle(), power); !sent) return failed(sent.failure());
    if (auto sent = framedlink::send_message(handle(), ask_atr); !sent) return failed(sent.failure());
    framedlink::Received received = framedlink::receive_message(handle(), kReplyTimeout);
    if (!received.message) return failed(received.message.failure());
    const Bytes& atr = received.message.value();
    if (!plausible_atr(atr)) return failed(platform::Failure{"the card's ATR is not one", {}});
    offered_ = offered_protocols(atr);
    // Until pcscd chooses, the card's first protocol.
    protocol_ = offered_.t1_first || !offered_.t0 ? Protocol::T1 : Protocol::T0;
    std::lock_guard lock(atr_lock_);
    atr_ = atr;
    return platform::success();
}

std::optional<Bytes> FramedLink::card_atr() const {
    std::lock_guard lock(atr_lock_);
    if (atr_.empty()) return std::nullopt;
    return atr_;
}

bool FramedLink::select(Protocol protocol) {
    const bool offered = protocol == Protocol::T1 ? offered_.t1 : offered_.t0;
    if (offered) protocol_ = protocol;
    return offered;
}

std::size_t FramedLink::longest_command() const { return framedlink::kLongestMessage; }

TransmitResult FramedLink::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
    if (command.size() > framedlink::kLongestMessage) return {TransmitStatus::TooLong};
    if (protocol_ == Protocol::T0 && command.size() > kLongestShortCommand) return {TransmitStatus::TooLong};
    ExchangeClock clock(kComputingCardReplyTimeout);
    if (!framedlink::send_message(handle(), command)) {
        close();
        return {TransmitStatus::Failed};
    }
    framedlink::Received received = framedlink::receive_message(handle(), kComputingCardReplyTimeout);
    if (!received.message) {
        // Part of a reply may still be on its way: only a new link starts clean.
        close();
        return {received.timed_out || clock.ran_out() ? TransmitStatus::TimedOut : TransmitStatus::Failed};
    }
    const Bytes& message = received.message.value();
    if (message.size() < 2) {
        close();
        return {TransmitStatus::Failed};
    }
    if (message.size() <= reply.size()) std::copy(message.begin(), message.end(), reply.begin());
    return {TransmitStatus::Done, message.size()};
}

}  // namespace pcsc
