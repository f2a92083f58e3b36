#include "endpoint.h"

#include <charconv>

namespace platform {
namespace {

constexpr std::string_view kLocalhost = "localhost";

// Decimal digits only, at most `largest`.
std::optional<unsigned> decimal(std::string_view text, unsigned largest) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value > largest) return std::nullopt;
    return value;
}

std::optional<std::array<std::uint8_t, 4>> parse_host(std::string_view text) {
    if (text == kLocalhost) return loopback(0).address;
    std::array<std::uint8_t, 4> address{};
    for (std::size_t part = 0; part < address.size(); ++part) {
        const bool last = part + 1 == address.size();
        const std::size_t dot = text.find('.');
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto value = decimal(text.substr(0, dot), 255);
        if (!value) return std::nullopt;
        address[part] = static_cast<std::uint8_t>(*value);
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

}  // namespace

std::string to_string(const Ipv4Endpoint& endpoint) {
    return std::to_string(endpoint.address[0]) + "." + std::to_string(endpoint.address[1]) + "." +
           std::to_string(endpoint.address[2]) + "." + std::to_string(endpoint.address[3]) + ":" +
           std::to_string(endpoint.port);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    auto port = decimal(text, 65535);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text, std::optional<std::uint16_t> default_port,
                                           PortZero zero) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos && !default_port) return std::nullopt;
    auto address = parse_host(text.substr(0, colon));
    if (!address) return std::nullopt;
    if (colon == std::string_view::npos) return Ipv4Endpoint{*address, *default_port};
    auto port = parse_port(text.substr(colon + 1));
    if (!port || (*port == 0 && zero == PortZero::Refused)) return std::nullopt;
    return Ipv4Endpoint{*address, *port};
}

}  // namespace platform
