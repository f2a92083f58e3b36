#include "capture/pcapng_blocks.h"

#include <algorithm>

namespace capture {
namespace {

constexpr std::uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kMajorVersion = 1;
constexpr std::uint16_t kMinorVersion = 0;
constexpr std::uint32_t kInterfaceDescriptionType = 1;
constexpr std::uint32_t kEnhancedPacketType = 6;
constexpr std::uint32_t kNoSnapLimit = 0;
// Longest APDU a record holds: an extended reply's 65536 data bytes and SW1 SW2.
constexpr std::size_t kMaxApdu = 65538;
// A text tag's value is cut well below the tag's limit.
constexpr std::size_t kMaxText = 1024;

// A block's type and total length before its body, the total length again after it.
constexpr std::size_t kBlockFraming = 12;
// An enhanced packet's fields before its data: interface, two halves of the time, the
// length captured and the length on the wire.
constexpr std::size_t kPacketFields = 20;
// An exported-PDU tag's number and length.
constexpr std::size_t kTagHeader = 4;
constexpr std::size_t kDirectionValue = 4;

// Exported-PDU tags.
constexpr std::uint16_t kTagEndOfOptions = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagDirection = 35;
constexpr std::uint16_t kTagInfoText = 36;

constexpr std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Writes at a cursor into room already made in the output.
class Cursor {
public:
    explicit Cursor(std::uint8_t* at) : at_(at) {}
    void le16(std::uint16_t value) {
        *at_++ = static_cast<std::uint8_t>(value);
        *at_++ = static_cast<std::uint8_t>(value >> 8);
    }
    void le32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) *at_++ = static_cast<std::uint8_t>(value >> shift);
    }
    void be16(std::uint16_t value) {
        *at_++ = static_cast<std::uint8_t>(value >> 8);
        *at_++ = static_cast<std::uint8_t>(value);
    }
    void be32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) *at_++ = static_cast<std::uint8_t>(value >> shift);
    }
    void bytes(std::span<const std::uint8_t> data) { at_ = std::copy(data.begin(), data.end(), at_); }
    void text(std::string_view data) { at_ = std::copy(data.begin(), data.end(), at_); }
    void zeros(std::size_t count) { at_ = std::fill_n(at_, count, std::uint8_t{0}); }

private:
    std::uint8_t* at_;
};

// Room for a block of body_size bytes at the end of out; the cursor stands at the body,
// the type and total length written before it and the total length after its padding.
Cursor open_block(Bytes& out, std::uint32_t type, std::size_t body_size) {
    const std::size_t total = kBlockFraming + padded(body_size);
    const std::size_t start = out.size();
    out.resize(start + total);  // zeros: the padding is written already
    Cursor end(out.data() + start + total - 4);
    end.le32(static_cast<std::uint32_t>(total));
    Cursor cursor(out.data() + start);
    cursor.le32(type);
    cursor.le32(static_cast<std::uint32_t>(total));
    return cursor;
}

// A text tag's value is padded with NULs to a multiple of four and the padding counted in
// its length: the dissector of Debian's Wireshark 4.0 reads values that way, and an
// unpadded name makes every record malformed.
constexpr std::size_t text_tag_value(std::string_view text) {
    return padded(text.size() + 1);  // at least one NUL ends the text
}

void put_text_tag(Cursor& cursor, std::uint16_t tag, std::string_view text) {
    const std::size_t length = text_tag_value(text);
    cursor.be16(tag);
    cursor.be16(static_cast<std::uint16_t>(length));
    cursor.text(text);
    cursor.zeros(length - text.size());
}

}  // namespace

Bytes file_header() {
    constexpr std::size_t kSectionBody = 16;   // magic, version, section length
    constexpr std::size_t kInterfaceBody = 8;  // link type, reserved, snap length
    Bytes out;
    out.reserve(2 * kBlockFraming + kSectionBody + kInterfaceBody);
    Cursor section = open_block(out, kSectionHeaderType, kSectionBody);
    section.le32(kByteOrderMagic);
    section.le16(kMajorVersion);
    section.le16(kMinorVersion);
    section.le32(0xFFFFFFFF);  // section length unknown: -1 as 64 bits
    section.le32(0xFFFFFFFF);
    Cursor interface = open_block(out, kInterfaceDescriptionType, kInterfaceBody);
    interface.le16(kExportedPduLinkType);
    interface.le16(0);  // reserved
    interface.le32(kNoSnapLimit);
    return out;
}

Bytes packet_block(Clock::time_point time, Direction direction, std::span<const std::uint8_t> apdu,
                   std::string_view info) {
    Bytes out;
    append_packet_block(out, time, direction, apdu, info);
    return out;
}

void append_packet_block(Bytes& out, Clock::time_point time, Direction direction, std::span<const std::uint8_t> apdu,
                         std::string_view info) {
    info = info.substr(0, kMaxText);
    const std::size_t kept = std::min(apdu.size(), kMaxApdu);
    const std::size_t tags = kTagHeader + text_tag_value(kDissectorName) + kTagHeader + kDirectionValue +
                             (info.empty() ? 0 : kTagHeader + text_tag_value(info)) + kTagHeader;
    const std::size_t packet = tags + kept;

    // Microseconds since 1970, the interface's default resolution.
    const auto micros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
    Cursor cursor = open_block(out, kEnhancedPacketType, kPacketFields + packet);
    cursor.le32(0);  // the one interface
    cursor.le32(static_cast<std::uint32_t>(micros >> 32));
    cursor.le32(static_cast<std::uint32_t>(micros));
    cursor.le32(static_cast<std::uint32_t>(packet));
    cursor.le32(static_cast<std::uint32_t>(tags + apdu.size()));
    put_text_tag(cursor, kTagDissectorName, kDissectorName);
    cursor.be16(kTagDirection);
    cursor.be16(kDirectionValue);
    cursor.be32(static_cast<std::uint32_t>(direction));
    if (!info.empty()) put_text_tag(cursor, kTagInfoText, info);
    cursor.be16(kTagEndOfOptions);
    cursor.be16(0);
    cursor.bytes(apdu.first(kept));
}

}  // namespace capture
