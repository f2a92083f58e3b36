#include "platform/endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>

namespace {

struct EndpointCase {
    const char* text;
    std::optional<std::uint16_t> default_port;
    std::optional<std::string> endpoint;  // as to_string shows it; nullopt: refused
};

TEST(Endpoint, ReadsHostAndPortByOneRule) {
    constexpr std::optional<std::uint16_t> kNone;
    const EndpointCase cases[] = {
        {"127.0.0.1:2020", kNone, "127.0.0.1:2020"},
        {"localhost:8080", kNone, "127.0.0.1:8080"},
        {"10.1.2.3:1", kNone, "10.1.2.3:1"},
        {"255.255.255.255:65535", kNone, "255.255.255.255:65535"},
        {"0.0.0.0:9", kNone, "0.0.0.0:9"},
        {"010.001.0000.1:02020", kNone, "10.1.0.1:2020"},  // leading zeros, as DEVICENAMEs may hold
        {"127.0.0.1:35000", 35963, "127.0.0.1:35000"},
        {"127.0.0.1", 35963, "127.0.0.1:35963"},
        {"localhost", 35963, "127.0.0.1:35963"},
        {"127.0.0.1", kNone, std::nullopt},
        {"localhost", kNone, std::nullopt},
        {"127.0.0.1:", 35963, std::nullopt},
        {"127.0.0.1:0", kNone, std::nullopt},
        {"127.0.0.1:0", 35963, std::nullopt},
        {"127.0.0.1:65536", kNone, std::nullopt},
        {"127.0.0.1:99999999999999999999", kNone, std::nullopt},
        {"127.0.0.1:+80", kNone, std::nullopt},
        {"127.0.0.1:-80", kNone, std::nullopt},
        {"127.0.0.1:80 ", kNone, std::nullopt},
        {"127.0.0.1:0x50", kNone, std::nullopt},
        {"1.2.3:80", kNone, std::nullopt},
        {"1.2.3.4.5:80", kNone, std::nullopt},
        {"256.0.0.1:80", kNone, std::nullopt},
        {"1.2.3.-4:80", kNone, std::nullopt},
        {"a.b.c.d:80", kNone, std::nullopt},
        {"1..2.3:80", kNone, std::nullopt},
        {".1.2.3:80", kNone, std::nullopt},
        {"1.2.3.4.:80", kNone, std::nullopt},
        {" 1.2.3.4:80", kNone, std::nullopt},
        {":80", kNone, std::nullopt},
        {"", kNone, std::nullopt},
        {"", 35963, std::nullopt},
        {"Localhost:80", kNone, std::nullopt},
        {"example.org:80", kNone, std::nullopt},
        {"127.0.0.1:80:80", kNone, std::nullopt},
        {"[::1]:80", kNone, std::nullopt},
    };
    for (const auto& c : cases) {
        auto endpoint = platform::parse_endpoint(c.text, c.default_port);
        EXPECT_EQ(endpoint ? std::optional(platform::to_string(*endpoint)) : std::nullopt, c.endpoint)
            << '"' << c.text << "\" default " << (c.default_port ? std::to_string(*c.default_port) : "none");
    }
}

// Port 0 only where a caller lets it pick a free port; the port alone reads the same way.
TEST(Endpoint, PortZeroAndThePortAlone) {
    EXPECT_EQ(platform::parse_endpoint("127.0.0.1:0", std::nullopt, platform::PortZero::PicksAFreePort),
              platform::loopback(0));
    EXPECT_EQ(platform::parse_endpoint("localhost:00", std::nullopt, platform::PortZero::PicksAFreePort),
              platform::loopback(0));
    EXPECT_FALSE(platform::parse_endpoint("127.0.0.1:", std::nullopt, platform::PortZero::PicksAFreePort));

    const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
        {"0", 0},
        {"2020", 2020},
        {"065535", 65535},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (auto [text, port] : ports) EXPECT_EQ(platform::parse_port(text), port) << '"' << text << '"';
}

}  // namespace
