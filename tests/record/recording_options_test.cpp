#include "emulator/options.h"

#include <gtest/gtest.h>

namespace {

using namespace emulator;

ParsedOptions parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

TEST(RecordingOptions, ReadsEachOptionInBothSpellings) {
    ParsedOptions all =
        parse({"--record", "r.txt", "--capture=c.pcapng", "--replay", "p.txt", "--replay-any", "--strict"});
    ASSERT_TRUE(all) << all.failure().message();
    EXPECT_EQ(all->recording.record_file, "r.txt");
    EXPECT_EQ(all->recording.capture_file, "c.pcapng");
    EXPECT_EQ(all->recording.replay_file, "p.txt");
    EXPECT_TRUE(all->recording.replay_any);
    EXPECT_TRUE(all->recording.strict);
    ASSERT_TRUE(parse({"--pcsc", "--record", "r.txt", "--capture", "c"}));
    ASSERT_TRUE(parse({"--replay", "r.txt", "--framed-port", "2999"}));
}

TEST(RecordingOptions, RefusesWhatDoesNotGoTogether) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"--record"}, "option --record needs a file name"},
        {{"--capture="}, "option --capture needs a file name"},
        {{"--strict=yes", "--replay", "p"}, "option --strict takes no value"},
        {{"--strict"}, "option --strict needs --replay FILE"},
        {{"--replay-any"}, "option --replay-any needs --replay FILE"},
        {{"--replay", "p", "--pcsc"}, "options --replay and --pcsc do not go together (a replay plays no real card)"},
        {{"--replay", "p", "--atr", "3B00"},
         "options --replay and --atr do not go together (the replayed card has its recorded ATR)"},
        {{"--replay", "p", "--memory", "m"},
         "options --replay and --memory do not go together (the replayed card has no memory)"},
        {{"--replay", "p", "--card", "openpgp"}, "option --replay plays the recorded card (no --card or --state)"},
        {{"--replay", "p", "--record", "p"}, "the file p is given to two options (--record, --capture, --replay)"},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed = parse(c.arguments);
        EXPECT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.failure().message(), c.error);
    }
}

}  // namespace
