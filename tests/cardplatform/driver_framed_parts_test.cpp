#include "pcsc/atr_protocols.h"
#include "pcsc/device_name.h"

#include <gtest/gtest.h>

namespace pcsc {
namespace {

TEST(FramedDeviceName, DefaultsTo2120AndTakesNoAtr) {
    auto plain = parse_device_name("framed:");
    ASSERT_TRUE(plain) << plain.failure().message();
    EXPECT_EQ(plain->kind, LinkKind::Framed);
    EXPECT_EQ(plain->endpoint, platform::loopback(2120));
    auto chosen = parse_device_name("framed:127.0.0.1:2121");
    ASSERT_TRUE(chosen) << chosen.failure().message();
    EXPECT_EQ(chosen->endpoint, platform::loopback(2121));
    auto with_atr = parse_device_name("framed:;atr=3B00");
    EXPECT_FALSE(with_atr);
    EXPECT_NE(with_atr.failure().message().find("gives its own ATR"), std::string::npos)
        << with_atr.failure().message();
}

TEST(AtrProtocols, NamesWhatTheInterfaceBytesOffer) {
    struct Case {
        Bytes atr;
        bool t0;
        bool t1;
        bool t1_first;
    };
    const Case cases[] = {
        {{0x3B, 0x00}, true, false, false},                                     // no TD1: T=0
        {{0x3B, 0x80, 0x01, 0x81}, false, true, true},                          // TD1 names T=1
        {{0x3B, 0x80, 0x80, 0x01, 0x01}, true, true, false},                    // T=0, then T=1
        {{0x3B, 0xD0, 0x11, 0x81, 0x31, 0xFE, 0x45, 0x4E}, false, true, true},  // TA1 and TC1 before TD1
        {{0x3B, 0x80}, true, false, false},                                     // cut short before TD1
        {{0x3B}, false, false, false},
    };
    for (const Case& c : cases) {
        const OfferedProtocols offered = offered_protocols(c.atr);
        SCOPED_TRACE(::testing::PrintToString(c.atr));
        EXPECT_EQ(offered.t0, c.t0);
        EXPECT_EQ(offered.t1, c.t1);
        EXPECT_EQ(offered.t1_first, c.t1_first);
    }
}

}  // namespace
}  // namespace pcsc
