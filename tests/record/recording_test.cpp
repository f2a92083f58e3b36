#include "emulator/exchange_taps.h"
#include "emulator/recording.h"
#include "emulator/replay.h"
#include "tests/support/temporary_folder.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using namespace emulator;

// 2027-01-03 09:00:00.250 UTC
const WallClock::time_point kAt = WallClock::time_point(std::chrono::milliseconds(1'798'966'800'250));

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Recording, WritesEachExchangeAsACommandLineAndItsCheck) {
    EXPECT_EQ(power_up_lines(kAt, 1, Bytes{0x3B, 0x00}), "// ATR 3B 00, power-up #1 at 09:00:00.250\n");
    EXPECT_EQ(power_up_lines(kAt, 12, Bytes{0x3B, 0x00}, RecordedLink::Framed),
              "// ATR 3B 00, power-up #12 at 09:00:00.250 on the framed link\n");
    EXPECT_EQ(exchange_lines(kAt, 2, Bytes{0x00, 0xB0, 0x00, 0x00, 0x02}, Bytes{0x41, 0x42, 0x90, 0x00}),
              "// 09:00:00.250 #2\n00 B0 00 00 02\n/= 41 42 90 00\n");
    EXPECT_EQ(recording_header(kAt, "the emulated memory card"),
              "// Recorded by cardemu 1.0 from the emulated memory card, 2027-01-03 09:00:00 UTC\n"
              "// Run it with `cardscript FILE`, or play the card with `cardemu --replay FILE`.\n");
}

// What the taps write reads back as the same exchanges, with the ATR once per connection,
// and everything handed over is written by the time they close.
TEST(Recording, TapsWriteWhatTheReplayReadsBack) {
    testsupport::TemporaryFolder folder("record");
    const auto path = folder.path() / "card.txt";
    auto taps = ExchangeTaps::open(path.string(), "", "a test card", {});
    ASSERT_TRUE(taps.ok()) << taps.failure().message();
    taps.value()->set_atr_source([] { return Bytes{0x3B, 0x02, 0x14, 0x50}; });
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}, ok{0x90, 0x00};
    const Bytes read{0x00, 0xB0, 0x00, 0x00, 0x01}, data{0x41, 0x90, 0x00};
    taps.value()->record({1, select, ok});
    taps.value()->record({1, read, data});
    taps.value()->record({2, read, data});
    taps.value()->close();

    std::istringstream text(file_text(path));
    auto recording = parse_recording(text, "card.txt");
    ASSERT_TRUE(recording.ok()) << recording.failure().message();
    EXPECT_EQ(recording->atr, (Bytes{0x3B, 0x02, 0x14, 0x50}));
    ASSERT_EQ(recording->exchanges.size(), 3u);
    EXPECT_EQ(recording->exchanges[1].reply, data);
    EXPECT_EQ(recording->power_ups, (std::vector<RecordedPowerUp>{{0, RecordedLink::Raw}, {2, RecordedLink::Raw}}));
}

// Taps opened for a cardemu that then cannot start (its port taken, say) leave no file they
// made, and an existing file as it was; only begin() empties one.
TEST(Recording, TapsNeverBegunLeaveTheirFilesAsTheyWere) {
    testsupport::TemporaryFolder folder("record");
    const auto made = folder.path() / "new.txt", kept = folder.path() / "kept.pcapng";
    std::ofstream(kept) << "earlier";
    {
        auto taps = ExchangeTaps::open(made.string(), kept.string(), "a test card", {});
        ASSERT_TRUE(taps.ok()) << taps.failure().message();
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(file_text(kept), "earlier");

    auto taps = ExchangeTaps::open(made.string(), kept.string(), "a test card", {});
    ASSERT_TRUE(taps.ok()) << taps.failure().message();
    taps.value()->begin();
    taps.value().reset();
    EXPECT_TRUE(file_text(made).starts_with("// Recorded by cardemu"));
    EXPECT_EQ(file_text(kept).substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));  // a pcapng section
}

TEST(Recording, AFileThatCannotBeMadeIsRefusedWithItsName) {
    auto taps = ExchangeTaps::open("/nonexistent-folder/card.txt", "", "a test card", {});
    ASSERT_FALSE(taps.ok());
    EXPECT_EQ(taps.failure().reason, "cannot write the recording /nonexistent-folder/card.txt");
}

}  // namespace
