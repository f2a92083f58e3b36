#pragma once
// The kit's capture files: pcapng with one interface of link type 252 (exported PDUs), each
// packet a list of tags, then the APDU. The tags that matter here: 12, the dissector name
// ("iso7816", padded to 4 bytes), 35, the direction (0 a command, 1 a reply), as Wireshark's
// iso7816 dissector reads them, and 36, the info column's text, which marks the ATR the
// recorder writes at each power-up. The file itself is read by libpcap.

#include "platform/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cardtool {

enum class Direction { Command, Reply, Atr };

// The info text of an ATR record.
inline constexpr const char* kAtrInfo = "answer to reset";

struct CapturedApdu {
    double seconds = 0;  // since the first record
    Direction direction = Direction::Command;
    std::vector<std::uint8_t> bytes;
};

// Every record of the file, in order. Fails naming the file and the fault: a file libpcap
// cannot open or read, a link type other than 252, or a record whose tags run past its end,
// lack the direction, or name another dissector.
platform::Result<std::vector<CapturedApdu>> read_capture(const std::string& path);

}  // namespace cardtool
