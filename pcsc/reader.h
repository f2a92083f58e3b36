#pragma once
// One PC/SC reader (one lun): its settings, its card link and the lock that serialises
// pcscd's threads on it.
//
// Card presence follows the link: a peer that accepts the connection is a card inserted,
// a link that is lost is a card removed. After a loss the card stays absent for
// kRemovalHold, even when the emulator came back between two polls: pcscd's own calls
// (a power-down on SCardDisconnect asks for presence first) may take the first "absent",
// and its polling thread must still see one, or it would never tell applications that the
// card they held is gone, nor see the fresh card (its reader state stays "empty"). Powering
// down leaves the link as it is: presence keeps telling the truth (pcscd asks before it
// powers up again), and pcscd sends no command to an unpowered card.

#include "capture/capture_file.h"
#include "pcsc/card_link.h"
#include "pcsc/device_name.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace pcsc {

// Connect attempts of the presence test are at least this far apart.
inline constexpr std::chrono::milliseconds kReconnectInterval{100};
// How long a card whose link was lost stays absent: more than twice pcscd's presence poll
// period (400 ms in pcsc-lite 1.9).
inline constexpr std::chrono::milliseconds kRemovalHold{1000};

enum class Presence { Present, Absent };

enum class TransmitOutcome {
    Done,
    TimedOut,        // no whole reply within kReplyTimeout; the link is rebuilt
    Failed,          // the peer refused the exchange (the link stays)
    CardGone,        // the link failed or was lost: the card counts as removed
    Extended,        // extended length: T=0 cannot carry it
    Invalid,         // not an APDU (fewer than 4 bytes, or a length that does not match Lc)
    TooLong,         // longer than the link can carry; refused before the link is touched
    BufferTooSmall,  // the reply does not fit the caller's buffer
};

class Reader {
public:
    Reader(DeviceSettings settings, std::unique_ptr<CardLink> link);

    // Never waits for an exchange in flight (that card is present) and connects at most
    // once per kReconnectInterval, so it returns within kConnectWait.
    Presence presence();
    // Power up and reset: a fresh link (or the link's own reset); false when none can be made,
    // and within kRemovalHold of a loss.
    bool power_up();
    // What the link does for a power-down; the card stays present while its peer is there.
    void power_down();
    // The card's own ATR where the link reads it (framed), else the one of the settings.
    Bytes atr() const;
    // pcscd's choice of protocol for the next exchanges; false when the card lacks it.
    bool select_protocol(Protocol protocol);
    // The longest command it takes (0: short APDUs only).
    std::size_t longest_command() const { return link_->longest_command(); }
    // reply_length is set to the reply's length, 0 unless Done.
    TransmitOutcome transmit(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                             std::size_t& reply_length);

private:
    void link_lost(const char* why);
    bool removal_held() const;
    // Notes a connect or restart that was just tried; true when it made a link.
    bool note_link(const platform::Status& made, const char* why);
    TransmitOutcome transmit_whole(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                                   std::size_t& reply_length);
    // Writes to the capture of the settings, if there is one (a failure is logged once).
    void captured(const platform::Status& written);

    const DeviceSettings settings_;
    const std::string name_;  // the link, for the log
    std::mutex lock_;
    std::unique_ptr<CardLink> link_;
    std::optional<std::chrono::steady_clock::time_point> lost_at_;  // the last loss, while it is held
    bool absence_logged_ = false;  // so a reader without its card logs that once, not every poll
    std::chrono::steady_clock::time_point last_attempt_{};
    std::unique_ptr<capture::CaptureFile> capture_;  // under lock_
};

}  // namespace pcsc
