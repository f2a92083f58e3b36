#pragma once
// The raw link (the card emulator's plain TCP port) carries commands and replies as bare
// bytes with no framing, the way a T=0 reader passes them: a client knows a reply's end only
// from the command it sent. These are the link's rules, shared by the clients that wait and
// the emulator that answers, so the two cannot disagree.

#include <cstddef>
#include <cstdint>
#include <span>

namespace iso7816::raw_link {

// CLA INS P1 P2 P3: the one command length for which a client awaits data.
inline constexpr std::size_t kHeaderWithP3 = 5;
// SW1 SW2 alone.
inline constexpr std::size_t kStatusOnly = 2;
// 256 data bytes and SW1 SW2: the longest reply any command can get.
inline constexpr std::size_t kLongestReply = 258;

// The reply length a client awaits: P3 data bytes (256 when P3 is 00) and SW1 SW2 for a
// command of exactly 5 bytes, 2 for every other command (shorter, or carrying data).
// A reply of exactly 2 bytes also ends the wait for a 5-byte command: a status alone.
std::size_t reply_length(std::span<const std::uint8_t> command);

// True for the instructions whose P3 is Lc, the count of data bytes after the header
// (SELECT, UPDATE BINARY, WRITE BINARY): the emulator waits for those bytes before it
// answers, since the link has no other way to tell where such a command ends.
bool carries_data(std::uint8_t ins);

}  // namespace iso7816::raw_link
