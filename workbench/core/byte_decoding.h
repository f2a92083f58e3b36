#pragma once
// What the output windows' "Decode" shows for the text the user selected: the bytes in it
// read every way they make sense (BER-TLV, a command APDU, a reply, an ATR), each reading a
// titled list of lines with a depth, so that the dialog can draw BER-TLV as a tree.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

// The bytes of a selection as the log writes them: every word of exactly two hex digits
// ("00 A4 04 00" in "Sending 00 A4 04 00"); other words, such as "Sending", are left out.
std::vector<std::uint8_t> selected_bytes(std::string_view text);

struct DecodedLine {
    std::size_t depth = 0;
    std::string text;
};

struct Decoding {
    std::string title;  // "BER-TLV", "Command APDU", "Reply", "ATR"
    std::vector<DecodedLine> lines;
};

// Every reading of bytes that holds whole; empty for no bytes or when none does. A reply is
// offered for any 2 bytes or more (data, then a status word).
std::vector<Decoding> decode_bytes(std::span<const std::uint8_t> bytes);

}  // namespace workbench
