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

// Exported-PDU tags.
constexpr std::uint16_t kTagEndOfOptions = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagDirection = 35;
constexpr std::uint16_t kTagInfoText = 36;

constexpr std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

void put16le(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32le(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put16be(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
void put32be(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void pad_to_four(Bytes& out) { out.resize(padded(out.size()), 0); }

// A block: type, total length, body (padded), total length again.
Bytes block(std::uint32_t type, const Bytes& body) {
    const auto total = static_cast<std::uint32_t>(12 + padded(body.size()));
    Bytes out;
    out.reserve(total);
    put32le(out, type);
    put32le(out, total);
    out.insert(out.end(), body.begin(), body.end());
    pad_to_four(out);
    put32le(out, total);
    return out;
}

// A text tag's value is padded with NULs to a multiple of four and the padding counted in
// its length: the dissector of Debian's Wireshark 4.0 reads values that way, and an
// unpadded name makes every record malformed. Texts are cut well below the tag's limit.
void put_text_tag(Bytes& out, std::uint16_t tag, std::string_view text) {
    constexpr std::size_t kMaxText = 1024;
    text = text.substr(0, kMaxText);
    const std::size_t length = padded(text.size() + 1);  // at least one NUL ends the text
    put16be(out, tag);
    put16be(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + (length - text.size()), 0);
}

}  // namespace

Bytes file_header() {
    Bytes section;
    put32le(section, kByteOrderMagic);
    put16le(section, kMajorVersion);
    put16le(section, kMinorVersion);
    put32le(section, 0xFFFFFFFF);  // section length unknown: -1 as 64 bits
    put32le(section, 0xFFFFFFFF);
    Bytes interface;
    put16le(interface, kExportedPduLinkType);
    put16le(interface, 0);  // reserved
    put32le(interface, kNoSnapLimit);
    Bytes out = block(kSectionHeaderType, section);
    Bytes second = block(kInterfaceDescriptionType, interface);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Bytes packet_block(Clock::time_point time, Direction direction, std::span<const std::uint8_t> apdu,
                   std::string_view info) {
    Bytes packet;
    packet.reserve(64 + info.size() + apdu.size());
    put_text_tag(packet, kTagDissectorName, kDissectorName);
    put16be(packet, kTagDirection);
    put16be(packet, 4);
    put32be(packet, static_cast<std::uint32_t>(direction));
    if (!info.empty()) put_text_tag(packet, kTagInfoText, info);
    put16be(packet, kTagEndOfOptions);
    put16be(packet, 0);
    const std::size_t kept = std::min(apdu.size(), kMaxApdu);
    packet.insert(packet.end(), apdu.begin(), apdu.begin() + static_cast<std::ptrdiff_t>(kept));

    // Microseconds since 1970, the interface's default resolution.
    const auto micros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
    Bytes body;
    body.reserve(20 + padded(packet.size()));
    put32le(body, 0);  // the one interface
    put32le(body, static_cast<std::uint32_t>(micros >> 32));
    put32le(body, static_cast<std::uint32_t>(micros));
    put32le(body, static_cast<std::uint32_t>(packet.size()));
    put32le(body, static_cast<std::uint32_t>(packet.size() - kept + apdu.size()));
    body.insert(body.end(), packet.begin(), packet.end());
    return block(kEnhancedPacketType, body);
}

}  // namespace capture
