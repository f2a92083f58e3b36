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

// Reads "HOST:PORT". HOST is "localhost" (127.0.0.1) or four dot-separated decimal numbers of 0 to
// 255 each; PORT is a decimal number of 1 to 65535. Leading zeros are allowed, nothing else is (no
// sign, space or name). Without ":PORT" the text is refused unless a default_port is given, which
// then applies. nullopt for anything else.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text, std::optional<std::uint16_t> default_port = {});

}  // namespace platform
