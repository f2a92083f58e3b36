#include "pcsc/reader.h"

#include "cardlink/exchange.h"
#include "pcsc/t0_command.h"

#include <algorithm>
#include <array>

namespace kitifd {

Reader::Reader(DeviceSettings settings, std::unique_ptr<CardLink> link)
    : settings_(std::move(settings)), link_(std::move(link)) {}

void Reader::link_lost() {
    link_->close();
    loss_unreported_ = true;
}

Presence Reader::presence() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) return Presence::Present;  // an exchange or a power-up is under way

    if (link_->is_open()) {
        if (link_->still_up()) return Presence::Present;
        link_->close();
        loss_unreported_ = false;  // reported now
        return Presence::Absent;
    }
    if (loss_unreported_) {
        loss_unreported_ = false;
        return Presence::Absent;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_attempt_ < kReconnectInterval) return Presence::Absent;
    last_attempt_ = now;
    return link_->open() ? Presence::Present : Presence::Absent;
}

bool Reader::power_up() {
    std::lock_guard lock(lock_);
    last_attempt_ = std::chrono::steady_clock::now();
    if (link_->restart()) return true;
    loss_unreported_ = true;
    return false;
}

void Reader::power_down() {
    std::lock_guard lock(lock_);
    link_->power_down();
}

Bytes Reader::atr() const {
    if (auto atr = link_->card_atr()) return *atr;
    return settings_.atr;
}

bool Reader::select_protocol(Protocol protocol) {
    std::lock_guard lock(lock_);
    return link_->select(protocol);
}

TransmitOutcome Reader::transmit(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                                 std::size_t& reply_length) {
    reply_length = 0;
    if (link_->carries_whole_apdus()) return transmit_whole(apdu, reply, reply_length);
    T0Command command = to_t0_command(apdu);
    if (command.shape == CommandShape::Extended) return TransmitOutcome::Extended;
    if (command.shape == CommandShape::Invalid) return TransmitOutcome::Invalid;

    std::lock_guard lock(lock_);
    if (!link_->is_open()) return TransmitOutcome::NoCard;
    std::array<std::uint8_t, cardlink::kLongestReply> received{};
    TransmitResult result = link_->transmit(command.view(), received);
    switch (result.status) {
    case TransmitStatus::Done:
        break;
    case TransmitStatus::TooLong:
        return TransmitOutcome::TooLong;
    case TransmitStatus::TimedOut:
        link_lost();
        return TransmitOutcome::TimedOut;
    case TransmitStatus::Failed:
        if (!link_->is_open()) link_lost();
        return TransmitOutcome::Failed;
    }
    if (result.length > reply.size()) return TransmitOutcome::BufferTooSmall;
    std::copy_n(received.begin(), result.length, reply.begin());
    reply_length = result.length;
    return TransmitOutcome::Done;
}

TransmitOutcome Reader::transmit_whole(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                                       std::size_t& reply_length) {
    constexpr std::size_t kShortestApdu = 4;
    if (apdu.size() < kShortestApdu) return TransmitOutcome::Invalid;
    std::lock_guard lock(lock_);
    if (!link_->is_open()) return TransmitOutcome::NoCard;
    TransmitResult result = link_->transmit(apdu, reply);
    switch (result.status) {
    case TransmitStatus::Done:
        break;
    case TransmitStatus::TooLong:
        return TransmitOutcome::TooLong;
    case TransmitStatus::TimedOut:
        link_lost();
        return TransmitOutcome::TimedOut;
    case TransmitStatus::Failed:
        if (!link_->is_open()) link_lost();
        return TransmitOutcome::Failed;
    }
    if (result.length > reply.size()) return TransmitOutcome::BufferTooSmall;
    reply_length = result.length;
    return TransmitOutcome::Done;
}

}  // namespace kitifd
