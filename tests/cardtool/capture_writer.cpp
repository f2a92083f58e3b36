#include "capture_writer.h"

namespace cardtool_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// pcapng blocks are written in the writer's byte order, announced by the section header's
// magic; these are little-endian.
void u16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void u32(Bytes& out, std::uint32_t value) {
    u16(out, value & 0xFFFF);
    u16(out, value >> 16);
}
// Exported-PDU tags are big-endian whatever the file's order.
void be16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void block(Bytes& file, std::uint32_t type, Bytes body) {
    while (body.size() % 4 != 0) body.push_back(0);
    const auto total = static_cast<std::uint32_t>(body.size() + 12);
    u32(file, type);
    u32(file, total);
    file.insert(file.end(), body.begin(), body.end());
    u32(file, total);
}

Bytes exported_pdu(const Record& record) {
    Bytes pdu;
    std::string name = record.dissector;
    name.resize((name.size() + 4) / 4 * 4, '\0');  // NUL-padded to a multiple of 4
    be16(pdu, 12);
    be16(pdu, static_cast<std::uint32_t>(name.size()));
    pdu.insert(pdu.end(), name.begin(), name.end());
    be16(pdu, 35);
    be16(pdu, 4);
    be16(pdu, 0);
    be16(pdu, record.direction);
    be16(pdu, 0);  // end of tags
    be16(pdu, 0);
    pdu.insert(pdu.end(), record.apdu.begin(), record.apdu.end());
    return pdu;
}

}  // namespace

std::vector<std::uint8_t> capture_file(const std::vector<Record>& records, std::uint16_t link_type) {
    Bytes file;
    Bytes section;
    u32(section, 0x1A2B3C4D);
    u16(section, 1);
    u16(section, 0);
    u32(section, 0xFFFFFFFF);  // section length unknown
    u32(section, 0xFFFFFFFF);
    block(file, 0x0A0D0D0A, section);

    Bytes interface;
    u16(interface, link_type);
    u16(interface, 0);
    u32(interface, 0);  // no snapshot limit
    block(file, 0x00000001, interface);

    for (const Record& record : records) {
        const Bytes pdu = exported_pdu(record);
        Bytes packet;
        u32(packet, 0);
        u32(packet, static_cast<std::uint32_t>(record.microseconds >> 32));
        u32(packet, static_cast<std::uint32_t>(record.microseconds));
        u32(packet, static_cast<std::uint32_t>(pdu.size()));
        u32(packet, static_cast<std::uint32_t>(pdu.size()));
        packet.insert(packet.end(), pdu.begin(), pdu.end());
        block(file, 0x00000006, packet);
    }
    return file;
}

}  // namespace cardtool_test
