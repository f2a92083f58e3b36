#pragma once
// IPv4 endpoints as the kit's programs name them, and the ports they use unless told otherwise.
// Pure text and numbers: endpoint.cpp has no system call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address{127, 0, 0, 1};  // network order
    std::uint16_t port = 0;                             // host order

    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

inline constexpr Ipv4Endpoint loopback(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }

// The kit's ports on 127.0.0.1: cardemu's raw card link (which oskaro, quorvik, cardscript and
// the driver's raw: device reach), its framed link, oskaro's reader protocol, and the port where
// vsmartcard's virtual reader and its cards meet.
inline constexpr std::uint16_t kRawLinkPort = 2020;
inline constexpr std::uint16_t kFramedLinkPort = 2120;
inline constexpr std::uint16_t kReaderProtocolPort = 8080;
inline constexpr std::uint16_t kVpcdPort = 35963;

// "127.0.0.1:2020".
std::string to_string(const Ipv4Endpoint& endpoint);

// Reads a port: a decimal number of 0 to 65535, leading zeros allowed, nothing else (no sign,
// space or name). nullopt for anything else. 0 is for callers where it picks a free port.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Whether a HOST:PORT may name port 0, for a listener that then takes a free one.
enum class PortZero { Refused, PicksAFreePort };

// Reads "HOST:PORT". HOST is "localhost" (127.0.0.1) or four dot-separated decimal numbers of 0 to
// 255 each, leading zeros allowed; PORT is as parse_port reads it, 1 to 65535 unless zero is
// allowed. Without ":PORT" the text is refused unless a default_port is given, which then applies.
// nullopt for anything else.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text, std::optional<std::uint16_t> default_port = {},
                                           PortZero zero = PortZero::Refused);

}  // namespace platform
