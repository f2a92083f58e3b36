#pragma once
// Command APDUs and replies told field by field: the class byte's channel, secure
// messaging and chaining, the instruction's name, P1 P2 where their meaning is fixed
// (SELECT, the BINARY commands, VERIFY), Lc and Le, and the case.

#include "iso7816/apdu.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace iso7816 {

// What CLA says: "interindustry, channel 0, no secure messaging, last or only command of a
// chain", "proprietary class", "invalid class FF", ...
std::string describe_class(std::uint8_t cla);

// The instruction's name for an interindustry class ("SELECT"), else "proprietary
// instruction" or "unknown instruction"; "INS XX" style callers add the byte themselves.
std::string instruction_text(std::uint8_t cla, std::uint8_t ins);

// The name of a command's instruction ("SELECT") when its class is interindustry and the
// instruction one ISO 7816-4 names; empty otherwise, and for fewer than 2 bytes. For log
// and trace lines.
std::string_view command_name(std::span<const std::uint8_t> command);

// One line per field: "CLA 00  ...", "INS A4  SELECT", "P1  04  select by DF name", ...,
// "Lc  05", "data 4A 54 45 53 54", "Le  00  up to 256 bytes", "case 4S".
std::vector<std::string> describe_apdu(const Apdu& apdu);

// A reply: its data (as a BER-TLV tree when it reads as one whole) and its status word
// with its meaning; "no status word" for fewer than two bytes.
std::vector<std::string> describe_reply(std::span<const std::uint8_t> reply);

}  // namespace iso7816
