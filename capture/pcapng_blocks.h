#pragma once
// The blocks of a pcapng file that carries APDUs: one section header, one interface of link
// type 252 (exported PDUs), and one enhanced packet block per command, reply or ATR. Each
// packet opens with the exported-PDU tags that name Wireshark's iso7816 dissector, the
// direction and the info column's text, then holds the APDU's bytes. All numbers are
// written little-endian (the section's byte-order magic says so) except the exported-PDU
// tags, which that format defines as big-endian.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace capture {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::system_clock;

// Wireshark's exported-PDU link type.
inline constexpr std::uint16_t kExportedPduLinkType = 252;
inline constexpr std::string_view kDissectorName = "iso7816";

// The exported-PDU tag of the direction: the dissector reads a command from the sender's
// side and a reply (or an ATR) from the receiver's.
enum class Direction : std::uint32_t { Command = 0, Reply = 1 };

// The section header and the one interface description, which open every capture.
Bytes file_header();

// One enhanced packet block: at time, the APDU in the given direction with info as the text
// of Wireshark's info column (nothing when empty). Bytes beyond 65535 are cut, as no APDU
// is longer; the packet's original length still tells the whole length.
Bytes packet_block(Clock::time_point time, Direction direction, std::span<const std::uint8_t> apdu,
                   std::string_view info);
// The same block appended to out, which allocates only when out has no room left for it:
// a writer that keeps one buffer for its records allocates nothing per record.
void append_packet_block(Bytes& out, Clock::time_point time, Direction direction, std::span<const std::uint8_t> apdu,
                         std::string_view info);

}  // namespace capture
