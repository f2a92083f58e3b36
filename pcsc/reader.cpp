#include "pcsc/reader.h"

#include "cardlink/exchange.h"
#include "pcsc/driver_log.h"
#include "pcsc/reader_capture.h"
#include "pcsc/t0_command.h"

#include <algorithm>
#include <array>

namespace pcsc {

Reader::Reader(DeviceSettings settings, std::unique_ptr<CardLink> link)
    : settings_(std::move(settings)), name_(describe_link(settings_)), link_(std::move(link)) {
    if (settings_.capture_file.empty()) return;
    auto opened = open_reader_capture(settings_.capture_file);
    if (!opened) {
        log_line(LogLevel::Error, name_ + ": " + opened.failure().message() + " (no capture)");
        return;
    }
    capture_ = std::move(opened.value());
    log_line(LogLevel::Info, name_ + ": capture in " + settings_.capture_file);
}

void Reader::captured(const platform::Status& written) {
    if (!written) log_line(LogLevel::Error, name_ + ": " + written.failure().message());
}

void Reader::link_lost(const char* why) {
    link_->close();
    lost_at_ = std::chrono::steady_clock::now();
    log_line(LogLevel::Info, name_ + ": " + why + ": link closed, the card counts as removed");
}

bool Reader::removal_held() const { return lost_at_ && std::chrono::steady_clock::now() - *lost_at_ < kRemovalHold; }

bool Reader::note_link(const platform::Status& made, const char* why) {
    last_attempt_ = std::chrono::steady_clock::now();
    if (made) {
        absence_logged_ = false;
        log_line(LogLevel::Info, name_ + ": link opened (" + why + ")");
        return true;
    }
    if (!absence_logged_) {
        absence_logged_ = true;
        log_line(LogLevel::Info, name_ + ": no card: " + made.failure().message());
    }
    return false;
}

Presence Reader::presence() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) return Presence::Present;  // an exchange or a power-up is under way

    if (link_->is_open()) {
        if (link_->still_up()) return Presence::Present;
        link_->close();
        lost_at_ = std::chrono::steady_clock::now();
        log_line(LogLevel::Info, name_ + ": the peer closed the link or sent bytes unasked: card removed");
        return Presence::Absent;
    }
    if (removal_held()) return Presence::Absent;
    if (std::chrono::steady_clock::now() - last_attempt_ < kReconnectInterval) return Presence::Absent;
    return note_link(link_->open(), "card inserted") ? Presence::Present : Presence::Absent;
}

bool Reader::power_up() {
    std::lock_guard lock(lock_);
    if (removal_held()) return false;
    if (note_link(link_->restart(), "power up and reset")) {
        if (capture_) captured(capture_->power_up(capture::Clock::now(), atr()));
        return true;
    }
    lost_at_ = std::chrono::steady_clock::now();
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
    if (command.shape == CommandShape::Extended) {
        log_line(LogLevel::Info, name_ + ": extended-length command refused: T=0 carries short APDUs only");
        return TransmitOutcome::Extended;
    }
    if (command.shape == CommandShape::Invalid) {
        log_line(LogLevel::Info, name_ + ": refused " + std::to_string(apdu.size()) + " bytes that are no APDU");
        return TransmitOutcome::Invalid;
    }
    if (command.length > link_->longest_t0_command()) {
        log_line(LogLevel::Info, name_ + ": command of " + std::to_string(command.length) +
                                     " bytes refused: the link carries at most " +
                                     std::to_string(link_->longest_t0_command()));
        return TransmitOutcome::TooLong;
    }

    std::lock_guard lock(lock_);
    if (!link_->is_open()) return TransmitOutcome::CardGone;
    log_apdu(name_, '>', command.view());
    std::array<std::uint8_t, cardlink::kLongestReply> received{};
    TransmitResult result = link_->transmit(command.view(), received);
    switch (result.status) {
    case TransmitStatus::Done: break;
    case TransmitStatus::TooLong: return TransmitOutcome::TooLong;
    case TransmitStatus::TimedOut:
        link_lost("no whole reply within the reply timeout");
        return TransmitOutcome::TimedOut;
    case TransmitStatus::Failed:
        if (link_->is_open()) {
            log_line(LogLevel::Info, name_ + ": the reader refused the exchange");
            return TransmitOutcome::Failed;
        }
        link_lost("the exchange failed");
        return TransmitOutcome::CardGone;
    }
    log_apdu(name_, '<', std::span(received).first(result.length));
    if (result.length > reply.size()) return TransmitOutcome::BufferTooSmall;
    std::copy_n(received.begin(), result.length, reply.begin());
    reply_length = result.length;
    if (capture_) captured(capture_->exchange(capture::Clock::now(), apdu, reply.first(reply_length)));
    return TransmitOutcome::Done;
}

TransmitOutcome Reader::transmit_whole(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                                       std::size_t& reply_length) {
    constexpr std::size_t kShortestApdu = 4;
    if (apdu.size() < kShortestApdu) return TransmitOutcome::Invalid;
    std::lock_guard lock(lock_);
    if (!link_->is_open()) return TransmitOutcome::CardGone;
    log_apdu(name_, '>', apdu);
    TransmitResult result = link_->transmit(apdu, reply);
    switch (result.status) {
    case TransmitStatus::Done: break;
    case TransmitStatus::TooLong: return TransmitOutcome::TooLong;
    case TransmitStatus::TimedOut:
        link_lost("no whole reply within the reply timeout");
        return TransmitOutcome::TimedOut;
    case TransmitStatus::Failed:
        if (link_->is_open()) return TransmitOutcome::Failed;
        link_lost("the exchange failed");
        return TransmitOutcome::CardGone;
    }
    if (result.length <= reply.size()) log_apdu(name_, '<', reply.first(result.length));
    if (result.length > reply.size()) return TransmitOutcome::BufferTooSmall;
    reply_length = result.length;
    if (capture_) captured(capture_->exchange(capture::Clock::now(), apdu, reply.first(reply_length)));
    return TransmitOutcome::Done;
}

}  // namespace pcsc
