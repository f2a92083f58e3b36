#include "emulator/vicc_card.h"

#include "framedlink/frame_socket.h"

#include <array>

namespace emulator {
namespace {

constexpr std::size_t kShortestAtr = 2;
constexpr std::size_t kLongestAtr = 33;
constexpr std::size_t kStatusBytes = 2;

bool is_atr(const Bytes& atr) {
    return atr.size() >= kShortestAtr && atr.size() <= kLongestAtr && (atr[0] == 0x3B || atr[0] == 0x3F);
}

}  // namespace

ViccCard::ViccCard(platform::Socket socket, ViccCardTimeouts timeouts)
    : socket_(std::move(socket)), timeouts_(timeouts) {}

void ViccCard::lose(std::string why) {
    if (!gone_.empty()) return;
    gone_ = std::move(why);
    platform::shutdown_both(socket_.handle());
}

std::optional<Bytes> ViccCard::exchange(std::span<const std::uint8_t> message, std::chrono::milliseconds limit) {
    if (!gone_.empty()) return std::nullopt;
    if (socket_.has_pending_input()) {
        lose("it sent bytes it was not asked for, or left");
        return std::nullopt;
    }
    if (!framedlink::send_message(socket_.handle(), message)) {
        lose("it does not take what it is sent");
        return std::nullopt;
    }
    framedlink::Received received =
        framedlink::receive_message(socket_.handle(), limit, framedlink::Acknowledge::Promptly);
    if (!received.message) {
        lose(received.timed_out ? "it did not answer in time" : "it left");
        return std::nullopt;
    }
    return std::move(received.message.value());
}

platform::Result<Bytes> ViccCard::power_up() {
    std::lock_guard lock(mutex_);
    const Bytes power_on = {static_cast<std::uint8_t>(framedlink::Control::PowerOn)};
    const Bytes get_atr = {static_cast<std::uint8_t>(framedlink::Control::GetAtr)};
    if (!framedlink::send_message(socket_.handle(), power_on)) lose("it does not take what it is sent");
    std::optional<Bytes> atr = exchange(get_atr, timeouts_.atr);
    if (!atr) return platform::Failure{"no ATR: " + gone_, {}};
    if (!is_atr(*atr)) {
        lose("its ATR is none (2 to 33 bytes starting with 3B or 3F)");
        return platform::Failure{"no ATR: " + gone_, {}};
    }
    atr_ = *atr;
    return std::move(*atr);
}

std::optional<Bytes> ViccCard::transmit(std::span<const std::uint8_t> command) {
    std::lock_guard lock(mutex_);
    std::optional<Bytes> reply = exchange(command, timeouts_.reply);
    if (reply && reply->size() < kStatusBytes) {
        lose("its reply had no status word");
        return std::nullopt;
    }
    return reply;
}

bool ViccCard::control(framedlink::Control control) {
    std::lock_guard lock(mutex_);
    if (!gone_.empty()) return false;
    if (!framedlink::send_message(socket_.handle(), framedlink::Bytes{static_cast<std::uint8_t>(control)})) {
        lose("it does not take what it is sent");
        return false;
    }
    return true;
}

bool ViccCard::still_there() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return true;  // an exchange is under way, and finds out itself
    if (!gone_.empty()) return false;
    if (socket_.has_pending_input()) lose("it left, or sent bytes it was not asked for");
    return gone_.empty();
}

void ViccCard::let_go() { platform::shutdown_both(socket_.handle()); }

std::string ViccCard::why_gone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

Bytes ViccCard::atr() {
    std::lock_guard lock(mutex_);
    return atr_;
}

}  // namespace emulator
