#pragma once
// The frame's logo: a Windows bitmap file whose DIB (header, colour table, pixel bits)
// is loaded as one block. Only files whose block holds everything it declares are taken.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workbench {

struct Logo {
    std::vector<std::uint8_t> block;  // the DIB: everything after the 14-byte file header
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    int bit_count = 0;
    bool loaded() const { return !block.empty(); }
};

// Loads "BM" files with a core (12-byte) or info (16 bytes and more) header; width and
// height are the low 16 bits of the header's. Refused (false, `logo` left empty): an
// unreadable or short file, a declared file size of 14 or less or beyond the file, a
// header size other than those, a block too small for its header, colour table or rows,
// a negative width, a top-down (negative height) or compressed picture, a bit count other
// than 1, 4, 8, 16, 24, 32.
bool load_logo(const std::string& path, Logo& logo);

// Offset of the pixel bits within the block: header plus colour table (3-byte entries
// for the core header, 4-byte ones otherwise; the used-colour count when set, else 2 to
// the bit count for bit counts up to 8, else none). 0 for a block whose header or colour
// table does not fit it, so the offset never points past the block.
std::size_t logo_bits(const Logo& logo);

}  // namespace workbench
