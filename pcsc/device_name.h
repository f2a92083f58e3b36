#pragma once
// The reader's DEVICENAME (from its reader.conf.d entry): which link leads to the card,
// and the ATR the reader announces.
//
//   raw:[HOST:PORT][/atr=HEX]      the raw card link (default 127.0.0.1:2020)
//   reader:[HOST:PORT][/atr=HEX]   oskaro's reader protocol (default 127.0.0.1:8080)
//   framed:[HOST:PORT]             cardemu's framed link (default 127.0.0.1:2120): whole
//                                  APDUs, T=1 and extended length; the ATR is the card's
//   null:[/atr=HEX]                no I/O at all: every command is answered at once with
//                                  a memory card's reply; for measuring pcscd's own cost
//
// Any link may end with /capture=FILE: every ATR and exchange of the reader also goes to
// FILE as a pcapng capture for Wireshark. FILE is the rest of the name, '/'s and all, so it
// comes last ("raw:127.0.0.1:2020/atr=3B00/capture=/tmp/kit.pcapng").
//
// HOST is a dotted IPv4 address or localhost; HEX is 2 to 33 bytes as hexadecimal digits, starting
// with TS = 3B or 3F (default 3B00, which announces T=0). A setting may also follow a ';'
// instead of the '/', which pcscd's reader.conf.d parser refuses (no reader is added); a
// name in double quotes has them taken off. pcscd takes a DEVICENAME without a colon for
// a device file and refuses the entry when there is none, hence "null:"; the colon may be
// left out where the name does not pass through reader.conf.d.

#include "platform/result.h"
#include "platform/socket.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcsc {

using Bytes = std::vector<std::uint8_t>;

enum class LinkKind { Raw, Reader, Null, Framed };

inline constexpr std::array<std::uint8_t, 2> kDefaultAtr{0x3B, 0x00};
inline constexpr platform::Ipv4Endpoint kDefaultRawEndpoint = platform::loopback(platform::kRawLinkPort);
inline constexpr platform::Ipv4Endpoint kDefaultReaderEndpoint = platform::loopback(platform::kReaderProtocolPort);
inline constexpr platform::Ipv4Endpoint kDefaultFramedEndpoint = platform::loopback(platform::kFramedLinkPort);

struct DeviceSettings {
    LinkKind kind = LinkKind::Raw;
    platform::Ipv4Endpoint endpoint = kDefaultRawEndpoint;
    Bytes atr{kDefaultAtr.begin(), kDefaultAtr.end()};
    std::string capture_file;  // empty: no capture
};

// The settings, or a failure saying what is wrong with the name.
platform::Result<DeviceSettings> parse_device_name(std::string_view name);

// "raw:127.0.0.1:2020", "reader:127.0.0.1:8080" or "null:": the link, for the log.
std::string describe_link(const DeviceSettings& settings);

}  // namespace pcsc
