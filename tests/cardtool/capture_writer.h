#pragma once
// Writes capture files the way the kit records them (pcapng, one interface of link type 252,
// each packet its exported-PDU tags and then the APDU), so cardtool's reader is tested on
// files laid out byte by byte as documented, not by the reader's own idea of them.

#include <cstdint>
#include <string>
#include <vector>

namespace cardtool_test {

struct Record {
    std::uint32_t direction;  // 0 command, 1 reply
    std::vector<std::uint8_t> apdu;
    std::uint64_t microseconds = 0;
    std::string dissector = "iso7816";
};

// The whole file; link_type other than 252 for files cardtool must refuse.
std::vector<std::uint8_t> capture_file(const std::vector<Record>& records, std::uint16_t link_type = 252);

}  // namespace cardtool_test
