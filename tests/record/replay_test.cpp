#include "emulator/replay.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using namespace emulator;

platform::Result<Recording> parse(const std::string& text) {
    std::istringstream in(text);
    return parse_recording(in, "card.txt");
}

Recording parsed(const std::string& text) {
    auto recording = parse(text);
    EXPECT_TRUE(recording.ok()) << recording.failure().message();
    return recording.ok() ? recording.value() : Recording{};
}

const std::string kTwoPowerUps =
    "// Recorded by cardemu\n"
    "// ATR 3B 00, power-up #1 at 09:00:00.000\n"
    "// 09:00:00.001 #1\n"
    "00 A4 04 00 02 3F 00\n"
    "/= 90 00\n"
    "00 B0 00 00 02\n"
    "/= 41 42 90 00\n"
    "// ATR 3B 00, power-up #2 at 09:00:01.000\n"
    "00 84 00 00 XX\n"
    "/= XX XX 90 00\n";

TEST(Replay, ReadsCommandsRepliesAtrAndPowerUps) {
    const Recording recording = parsed(kTwoPowerUps);
    EXPECT_EQ(recording.atr, (Bytes{0x3B, 0x00}));
    ASSERT_EQ(recording.exchanges.size(), 3u);
    EXPECT_EQ(recording.exchanges[0].line, 4u);
    EXPECT_EQ(recording.exchanges[1].reply, (Bytes{0x41, 0x42, 0x90, 0x00}));
    EXPECT_EQ(recording.exchanges[2].reply, (Bytes{0x00, 0x00, 0x90, 0x00}));  // masked reply bytes: 00
    EXPECT_EQ(recording.power_ups, (std::vector<RecordedPowerUp>{{0, RecordedLink::Raw}, {2, RecordedLink::Raw}}));
    // A script written by hand: no ATR, waits, echoes and blank lines pass.
    const Recording by_hand = parsed("/W 10\n/\"hello\n\n// ATR check below\n00 B0 00 00 01\n/= * 90 00\n");
    EXPECT_FALSE(by_hand.atr);
    EXPECT_EQ(by_hand.exchanges.size(), 1u);
}

TEST(Replay, RefusesWhatItCannotPlayNamingTheLine) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"/= 90 00\n", "card.txt line 1: a \"/=\" reply with no command before it"},
        {"00 B0 00 00 01\n00 B0 00 00 02\n/= 90 00\n",
         "card.txt line 2: a command with no \"/=\" reply after it (line 1)"},
        {"00 B0 0\n/= 90 00\n", "card.txt line 1: cannot read the command '00 B0 0'"},
        {"00 B0 00 00 01\n/= 9X 00\n", "card.txt line 2: cannot read the reply '/= 9X 00'"},
    };
    for (const Case& c : cases) {
        auto recording = parse(c.text);
        ASSERT_FALSE(recording.ok()) << c.text;
        EXPECT_EQ(recording.failure().reason, c.reason);
    }
}

TEST(Replay, AKilledRecordersLastExchangeIsLeftOut) {
    const std::string whole = "00 A4 04 00 02 3F 00\n/= 90 00\n";
    EXPECT_EQ(parsed(whole + "00 B0 00 00 02\n").exchanges.size(), 1u);         // no reply yet
    EXPECT_EQ(parsed(whole + "00 B0 00 00 02\n/= 41 4").exchanges.size(), 1u);  // reply cut
    EXPECT_EQ(parsed(whole + "00 B0 0").exchanges.size(), 1u);                  // command cut
}

TEST(Replay, InOrderAnswersTheRecordedRepliesAndReportsADivergenceByNumber) {
    ReplayedCard card(parsed(kTwoPowerUps), ReplayOrder::AsRecorded);
    auto cursor = card.power_up();
    auto changed = card.answer(cursor, Bytes{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x01});
    EXPECT_EQ(changed.reply, (Bytes{0x6F, 0x00}));
    EXPECT_EQ(changed.divergence, "command 1: expected 00 A4 04 00 02 3F 00, got 00 A4 04 00 02 3F 01");
    EXPECT_TRUE(card.diverged());
    // The changed command took its recorded one's place: the next one is in step again.
    auto second = card.answer(cursor, Bytes{0x00, 0xB0, 0x00, 0x00, 0x02});
    EXPECT_EQ(second.reply, (Bytes{0x41, 0x42, 0x90, 0x00}));
    EXPECT_FALSE(second.divergence);
    EXPECT_EQ(card.answer(cursor, Bytes{0x00, 0x84, 0x00, 0x00, 0x08}).divergence,
              "command 3: expected no more commands (the recorded power-up has 2), got 00 84 00 00 08");
}

// Each connection plays the next recorded power-up, with a place of its own, and the first
// again once all have been played; a masked byte matches whatever comes.
TEST(Replay, EachConnectionPlaysTheNextRecordedPowerUp) {
    ReplayedCard card(parsed(kTwoPowerUps), ReplayOrder::AsRecorded);
    const Bytes challenge{0x00, 0x84, 0x00, 0x00, 0x08}, select{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    auto first = card.power_up();
    auto second = card.power_up();
    EXPECT_EQ(card.answer(second, challenge).reply, (Bytes{0x00, 0x00, 0x90, 0x00}));
    EXPECT_FALSE(card.answer(first, select).divergence);
    auto third = card.power_up();
    EXPECT_FALSE(card.answer(third, select).divergence);
    EXPECT_FALSE(card.diverged());
    ReplayedCard by_hand(parsed("00 B0 00 00 01\n/= 00 90 00\n"), ReplayOrder::AsRecorded);
    auto only = by_hand.power_up();
    by_hand.answer(only, Bytes{0x00, 0xB0, 0x00, 0x00, 0x01});
    EXPECT_EQ(by_hand.answer(only, Bytes{0x00, 0xB0, 0x00, 0x00, 0x01}).divergence,
              "command 2: expected no more commands (the recording has 1), got 00 B0 00 00 01");
}

// Connections that ran at once wrote their exchanges in turn: each goes back to its own
// power-up by the connection its comment names, and each link plays its own power-ups.
TEST(Replay, InterleavedConnectionsAndTheFramedLinkPlayTheirOwnPowerUps) {
    const Recording recording = parsed(
        "// ATR 3B 00, power-up #1 at 09:00:00.000\n"
        "// 09:00:00.001 #1\n00 B0 00 00 01\n/= 01 90 00\n"
        "// ATR 3B 00, power-up #2 at 09:00:00.002 on the framed link\n"
        "// 09:00:00.002 #2\n00 B0 00 00 00 00 02\n/= 02 02 90 00\n"
        "// 09:00:00.003 #1\n00 B0 00 01 01\n/= 03 90 00\n");
    ASSERT_EQ(recording.exchanges.size(), 3u);
    EXPECT_EQ(recording.power_ups, (std::vector<RecordedPowerUp>{{0, RecordedLink::Raw}, {2, RecordedLink::Framed}}));
    ReplayedCard card(recording, ReplayOrder::AsRecorded);
    auto framed = card.power_up(RecordedLink::Framed);
    auto raw = card.power_up(RecordedLink::Raw);
    EXPECT_EQ(card.answer(framed, Bytes{0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x02}).reply,
              (Bytes{0x02, 0x02, 0x90, 0x00}));
    EXPECT_EQ(card.answer(raw, Bytes{0x00, 0xB0, 0x00, 0x00, 0x01}).reply, (Bytes{0x01, 0x90, 0x00}));
    EXPECT_EQ(card.answer(raw, Bytes{0x00, 0xB0, 0x00, 0x01, 0x01}).reply, (Bytes{0x03, 0x90, 0x00}));
    EXPECT_FALSE(card.diverged());
    // A recording of the raw link alone has nothing for the framed link.
    ReplayedCard raw_only(parsed(kTwoPowerUps), ReplayOrder::AnyOrder);
    auto none = raw_only.power_up(RecordedLink::Framed);
    EXPECT_EQ(raw_only.answer(none, Bytes{0x00, 0xB0, 0x00, 0x00, 0x02}).divergence,
              "command 1: the recording has no framed-link power-up, got 00 B0 00 00 02");
}

TEST(Replay, AnyOrderAnswersFromTheFirstMatchingCommand) {
    ReplayedCard card(parsed(kTwoPowerUps), ReplayOrder::AnyOrder);
    auto cursor = card.power_up();
    EXPECT_EQ(card.answer(cursor, Bytes{0x00, 0x84, 0x00, 0x00, 0x10}).reply, (Bytes{0x00, 0x00, 0x90, 0x00}));
    EXPECT_EQ(card.answer(cursor, Bytes{0x00, 0xB0, 0x00, 0x00, 0x02}).reply, (Bytes{0x41, 0x42, 0x90, 0x00}));
    EXPECT_EQ(card.answer(cursor, Bytes{0x00, 0xB0, 0x00, 0x00, 0x02}).reply, (Bytes{0x41, 0x42, 0x90, 0x00}));
    EXPECT_FALSE(card.diverged());
    EXPECT_EQ(card.answer(cursor, Bytes{0x00, 0xB0, 0x00, 0x10, 0x10}).divergence,
              "command 4: no recorded command matches, got 00 B0 00 10 10");
}

}  // namespace
