#include "workbench/core/logo.h"

#include "workbench/core/files.h"

#include <cstdio>
#include <memory>
#include <new>

namespace workbench {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeaderMin = 16;
constexpr std::size_t kReadPiece = 0x8000;

std::uint32_t u16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

// The picture's description as the header declares it.
struct DibLayout {
    std::uint32_t header_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bit_count = 0;
    std::uint32_t compression = 0;
    std::uint64_t table_entries = 0;
    std::uint64_t entry_size = 0;
};

std::uint64_t default_entries(std::uint32_t bit_count) { return bit_count <= 8 ? std::uint64_t{1} << bit_count : 0; }

// Reads the header of a block that holds at least its declared header size.
DibLayout layout_of(const std::vector<std::uint8_t>& block) {
    const std::uint8_t* p = block.data();
    DibLayout layout;
    layout.header_size = u32(p);
    if (layout.header_size == kCoreHeader) {
        layout.width = u16(p + 4);
        layout.height = u16(p + 6);
        layout.bit_count = u16(p + 10);
        layout.table_entries = default_entries(layout.bit_count);
        layout.entry_size = 3;
        return layout;
    }
    layout.width = static_cast<std::int32_t>(u32(p + 4));
    layout.height = static_cast<std::int32_t>(u32(p + 8));
    layout.bit_count = u16(p + 14);
    if (layout.header_size >= 20) layout.compression = u32(p + 16);
    std::uint32_t used = layout.header_size >= 36 ? u32(p + 32) : 0;
    layout.table_entries = used != 0 ? used : default_entries(layout.bit_count);
    layout.entry_size = 4;
    return layout;
}

bool acceptable(const std::vector<std::uint8_t>& block) {
    if (block.size() < 4) return false;
    std::uint32_t header_size = u32(block.data());
    if (header_size != kCoreHeader && header_size < kInfoHeaderMin) return false;
    if (header_size > block.size()) return false;
    DibLayout layout = layout_of(block);
    switch (layout.bit_count) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return false;
    }
    if (layout.compression != 0) return false;
    // A negative width describes no rows; a negative height is a top-down picture.
    if (layout.width < 0 || layout.height < 0) return false;
    // At most 2^32 entries of 4 bytes and rows of at most 2^31 * 32 bits fit 64 bits; the
    // rows are compared by division, so their total is never formed.
    std::uint64_t bits = layout.header_size + layout.table_entries * layout.entry_size;
    if (bits > block.size()) return false;
    std::uint64_t row = (static_cast<std::uint64_t>(layout.width) * layout.bit_count + 31) / 32 * 4;
    return row == 0 || static_cast<std::uint64_t>(layout.height) <= (block.size() - bits) / row;
}

}  // namespace

bool load_logo(const std::string& path, Logo& logo) {
    logo = Logo{};
    File file(open_file(path, "rb"));
    if (!file) return false;
    std::uint8_t header[kFileHeader];
    if (std::fread(header, 1, kFileHeader, file.get()) != kFileHeader) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    std::uint32_t file_size = u32(header + 2);
    if (file_size <= kFileHeader) return false;
    std::size_t block_size = file_size - kFileHeader;
    // A file shorter than it declares fails the read below anyway; check first so that a
    // bogus size never makes us allocate gigabytes.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    long actual = std::ftell(file.get());
    if (actual < 0 || static_cast<std::uint64_t>(actual) < file_size) return false;
    if (std::fseek(file.get(), static_cast<long>(kFileHeader), SEEK_SET) != 0) return false;

    std::vector<std::uint8_t> block;
    try {
        block.resize(block_size);
    } catch (const std::bad_alloc&) {  // no memory for the block: no logo
        return false;
    }
    for (std::size_t at = 0; at < block_size;) {
        std::size_t piece = std::min(kReadPiece, block_size - at);
        if (std::fread(block.data() + at, 1, piece, file.get()) != piece) return false;
        at += piece;
    }
    file.reset();
    if (!acceptable(block)) return false;
    DibLayout layout = layout_of(block);
    // The low halves of a long header's width and height, as the frame sizes itself by them.
    logo.width = static_cast<std::uint16_t>(layout.width & 0xFFFF);
    logo.height = static_cast<std::uint16_t>(layout.height & 0xFFFF);
    logo.bit_count = static_cast<int>(layout.bit_count);
    logo.block = std::move(block);
    return true;
}

std::size_t logo_bits(const Logo& logo) {
    // A block that load_logo would not take may declare a header or colour table beyond
    // its end: it has no pixel offset inside it.
    const std::vector<std::uint8_t>& block = logo.block;
    if (block.size() < 4) return 0;
    std::uint32_t header_size = u32(block.data());
    if ((header_size != kCoreHeader && header_size < kInfoHeaderMin) || header_size > block.size()) return 0;
    DibLayout layout = layout_of(block);
    std::uint64_t bits = layout.header_size + layout.table_entries * layout.entry_size;
    return bits <= block.size() ? static_cast<std::size_t>(bits) : 0;
}

}  // namespace workbench
