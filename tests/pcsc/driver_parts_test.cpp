// The driver's pure parts: DEVICENAME settings and the T=0 form of a command.
#include "pcsc/device_name.h"
#include "pcsc/t0_command.h"
#include "tests/support/fake_card.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using pcsc::CommandShape;
using pcsc::LinkKind;
using testsupport::Bytes;
using testsupport::hex;
using testsupport::to_hex;

TEST(DeviceName, AcceptedNames) {
    struct Row {
        const char* name;
        LinkKind kind;
        platform::Ipv4Endpoint endpoint;
        const char* atr;
    };
    const Row rows[] = {
        {"raw", LinkKind::Raw, platform::loopback(2020), "3B 00"},
        {"raw:127.0.0.1:2021", LinkKind::Raw, platform::loopback(2021), "3B 00"},
        {"raw:", LinkKind::Raw, platform::loopback(2020), "3B 00"},
        {"reader:", LinkKind::Reader, platform::loopback(8080), "3B 00"},
        {"reader:10.1.2.3:9000;atr=3f6500002063cb6600",
         LinkKind::Reader,
         {{10, 1, 2, 3}, 9000},
         "3F 65 00 00 20 63 CB 66 00"},
        {"null:;atr=3B02AABB", LinkKind::Null, platform::loopback(2020), "3B 02 AA BB"},
        // The form pcscd's reader.conf.d parser lets through, and a quoted name.
        {"raw:127.0.0.1:2021/atr=3B80800101", LinkKind::Raw, platform::loopback(2021), "3B 80 80 01 01"},
        {"reader:/atr=3B80800101", LinkKind::Reader, platform::loopback(8080), "3B 80 80 01 01"},
        {"null:/atr=3B02AABB", LinkKind::Null, platform::loopback(2020), "3B 02 AA BB"},
        {"\"raw:127.0.0.1:2021;atr=3B80800101\"", LinkKind::Raw, platform::loopback(2021), "3B 80 80 01 01"},
    };
    for (const Row& row : rows) {
        auto parsed = pcsc::parse_device_name(row.name);
        ASSERT_TRUE(parsed) << row.name << ": " << parsed.failure().message();
        EXPECT_EQ(parsed->kind, row.kind) << row.name;
        if (row.kind != LinkKind::Null) {
            EXPECT_EQ(parsed->endpoint, row.endpoint) << row.name;
        }
        EXPECT_EQ(to_hex(parsed->atr), row.atr) << row.name;
    }
}

// capture= comes last and takes the rest of the name, a path's '/'s and all.
TEST(DeviceName, ACaptureSettingTakesTheRestOfTheName) {
    const std::pair<const char*, const char*> rows[] = {
        {"raw:127.0.0.1:2021/atr=3B80800101/capture=/tmp/kit/reader.pcapng", "/tmp/kit/reader.pcapng"},
        {"framed:/capture=/run/kit;live.pcapng", "/run/kit;live.pcapng"},
        {"null:;capture=relative.pcapng", "relative.pcapng"},
        {"raw", ""},
    };
    for (auto [name, file] : rows) {
        auto parsed = pcsc::parse_device_name(name);
        ASSERT_TRUE(parsed) << name << ": " << parsed.failure().message();
        EXPECT_EQ(parsed->capture_file, file) << name;
    }
    EXPECT_EQ(to_hex(pcsc::parse_device_name("raw/atr=3B02AABB/capture=x")->atr), "3B 02 AA BB");
}

TEST(DeviceName, RefusedNamesSayWhy) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "unknown link"},
        {"usb:08e6/3437", "unknown link"},
        {"raw:127.0.0.1", "invalid address"},
        {"raw:127.0.0.1:0", "invalid address"},
        {"raw:127.0.0.1:65536", "invalid address"},
        {"raw:127.0.0.256:2020", "invalid address"},
        {"raw:127.0.1:2020", "invalid address"},
        {"raw:127.0.0.1.1:2020", "invalid address"},
        {"null:127.0.0.1:2020", "no address"},
        {"raw;atr=3B0", "hexadecimal"},
        {"raw;atr=3BXY", "hexadecimal"},
        {"raw;atr=3B", "2 to 33 bytes"},
        {"raw;atr=3B000000000000000000000000000000000000000000000000000000000000000000", "2 to 33 bytes"},
        {"raw;atr=1200", "TS"},
        {"raw;speed=9600", "unknown setting"},
        {"raw;", "unknown setting"},
        {"raw:/", "unknown setting"},
        {"raw:127.0.0.1:2020/atr=3B00/atr", "unknown setting"},
        {"raw/capture=", "capture= needs a file name"},
        {"framed:/atr=3B00", "takes no settings"},
        {"\"raw", "unknown link"},
    };
    for (auto [name, reason] : rows) {
        auto parsed = pcsc::parse_device_name(name);
        EXPECT_FALSE(parsed) << name;
        EXPECT_NE(parsed.failure().message().find(reason), std::string::npos)
            << name << ": " << parsed.failure().message();
    }
}

TEST(T0Command, EachCaseTakesItsT0Form) {
    const std::pair<const char*, const char*> rows[] = {
        {"00 84 00 00", "00 84 00 00 00"},                    // case 1: P3 = 00
        {"00 B0 00 00 10", "00 B0 00 00 10"},                 // case 2
        {"00 B0 00 00 00", "00 B0 00 00 00"},                 // case 2, Le = 256
        {"00 D6 00 00 02 AA BB", "00 D6 00 00 02 AA BB"},     // case 3
        {"00 A4 04 00 02 3F 00 00", "00 A4 04 00 02 3F 00"},  // case 4: Le dropped
    };
    for (auto [apdu, expected] : rows) {
        pcsc::T0Command command = pcsc::to_t0_command(hex(apdu));
        ASSERT_EQ(command.shape, CommandShape::Short) << apdu;
        EXPECT_EQ(to_hex(Bytes(command.view().begin(), command.view().end())), expected) << apdu;
    }

    Bytes longest = hex("00 D6 00 00 FF");
    longest.resize(5 + 255 + 1, 0x5A);  // case 4 with 255 data bytes and Le
    pcsc::T0Command command = pcsc::to_t0_command(longest);
    ASSERT_EQ(command.shape, CommandShape::Short);
    EXPECT_EQ(command.length, 5u + 255u);
}

TEST(T0Command, ExtendedAndMalformedCommandsAreRefused) {
    const std::pair<const char*, CommandShape> rows[] = {
        {"00 B0 00 00 00 01 00", CommandShape::Extended},        // case 2E
        {"00 D6 00 00 00 00 02 AA BB", CommandShape::Extended},  // case 3E
        {"00 B0 00 00 00 01", CommandShape::Extended},           // extended fields cut short: still extended
        {"00 D6 00 00 00 00 00 AA", CommandShape::Extended},     // an extended Lc of 00 00
        {"", CommandShape::Invalid},
        {"00 A4 04", CommandShape::Invalid},
        {"00 D6 00 00 03 AA BB", CommandShape::Invalid},     // Lc larger than the data
        {"00 D6 00 00 01 AA BB CC", CommandShape::Invalid},  // data beyond Lc and Le
    };
    for (auto [apdu, shape] : rows) EXPECT_EQ(pcsc::to_t0_command(hex(apdu)).shape, shape) << apdu;
    Bytes too_long(5 + 255 + 2, 0xFF);
    too_long[4] = 0xFF;
    EXPECT_EQ(pcsc::to_t0_command(too_long).shape, CommandShape::Invalid);
}

}  // namespace
