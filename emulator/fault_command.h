#pragma once
// The control channel's command lines (cardemu --control), parsed into plain data.
//
//   remove | insert | remove-for DURATION | status | clear
//   delay DURATION [jitter DURATION] [times K]      (delay 0ms: no more delay)
//   stall [times K]
//   answer N SW [times K] | truncate N BYTES [times K] | drop-link N [times K] | garbage N [times K]
//
// DURATION is a whole number of ms or s ("500ms", "2s"); N counts exchanges from now (1: the
// next one); SW is four hex digits, "6F00" or "6F 00". Without "times" a fault is one-shot; a
// delay without it holds for every reply until changed.

#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emulator {

enum class FaultCommandKind {
    Remove,
    Insert,
    RemoveFor,
    Status,
    Clear,
    Delay,
    Stall,
    Answer,
    Truncate,
    DropLink,
    Garbage
};

struct FaultCommand {
    FaultCommandKind kind = FaultCommandKind::Status;
    unsigned nth = 1;                       // the exchange from now the fault first hits
    unsigned times = 1;                     // how many exchanges in a row it hits; 0: every one (a delay's default)
    std::chrono::milliseconds duration{0};  // remove-for, delay
    std::chrono::milliseconds jitter{0};
    std::uint16_t status_word = 0;
    std::size_t bytes = 0;  // truncate: how many of the reply's bytes stay

    friend bool operator==(const FaultCommand&, const FaultCommand&) = default;
};

// The longest duration and count a command may name; larger ones are refused.
inline constexpr std::chrono::milliseconds kLongestFaultDuration = std::chrono::hours(1);
inline constexpr unsigned kLargestFaultCount = 1'000'000;
// Longer control lines are refused whole.
inline constexpr std::size_t kLongestControlLine = 256;

platform::Result<FaultCommand> parse_fault_command(std::string_view line);

// "500ms".
std::string format_duration(std::chrono::milliseconds duration);

}  // namespace emulator
