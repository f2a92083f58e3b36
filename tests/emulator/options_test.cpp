#include "emulator/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emulator {
namespace {

const std::string kTooLongAtr = "3B" + std::string(66, '0');  // 34 bytes

ParsedOptions parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

TEST(OptionsTest, ReadsEveryOptionInBothSpellings) {
    ParsedOptions none = parse({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->port, 2020);
    EXPECT_EQ(none->memory_file, "");
    EXPECT_EQ(none->atr, kDefaultAtr);
    EXPECT_FALSE(none->log);

    ParsedOptions all = parse({"--port", "3030", "--memory=/tmp/x.bin", "--atr", "3F 01 02", "--log"});
    ASSERT_TRUE(all) << all.failure().message();
    EXPECT_EQ(all->port, 3030);
    EXPECT_EQ(all->memory_file, "/tmp/x.bin");
    EXPECT_EQ(all->atr, (Bytes{0x3F, 0x01, 0x02}));
    EXPECT_TRUE(all->log);

    EXPECT_EQ(parse({"--port=0"})->port, 0);
    EXPECT_TRUE(parse({"--help"})->help);
    EXPECT_TRUE(parse({"-h"})->help);
    EXPECT_TRUE(parse({"--version"})->version);
    EXPECT_FALSE(none->version);
}

TEST(OptionsTest, ChoosesTheCardItsStateAndTheFramedPort) {
    ParsedOptions none = parse({});
    EXPECT_EQ(none->card, "memory");
    EXPECT_EQ(none->state_file, "");
    EXPECT_FALSE(none->framed_port);
    EXPECT_FALSE(none->atr_given);

    ParsedOptions chosen = parse({"--card=filesystem", "--state", "card.json", "--framed-port", "0", "--atr", "3B00"});
    ASSERT_TRUE(chosen) << chosen.failure().message();
    EXPECT_EQ(chosen->card, "filesystem");
    EXPECT_EQ(chosen->state_file, "card.json");
    EXPECT_EQ(chosen->framed_port, 0);
    EXPECT_TRUE(chosen->atr_given);
}

TEST(OptionsTest, RefusesBadOptionsWithAReason) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--port"}, "--port needs a port number"},
        {{"--port", "65536"}, "invalid port '65536'"},
        {{"--port", "-1"}, "invalid port '-1'"},
        {{"--port", "20x"}, "invalid port '20x'"},
        {{"--port="}, "invalid port ''"},
        {{"--memory"}, "--memory needs a file name"},
        {{"--memory="}, "--memory needs a file name"},
        {{"--atr", "3B0"}, "expected hexadecimal bytes"},
        {{"--atr", "3B zz"}, "expected hexadecimal bytes"},
        {{"--atr", "3B"}, "2 to 33 bytes"},
        {{"--atr", kTooLongAtr}, "2 to 33 bytes"},
        {{"--atr", "4400"}, "TS"},
        {{"--log=yes"}, "--log takes no value"},
        {{"--pcsc="}, "--pcsc= needs a reader name"},
        {{"--pcsc", "--memory", "card.bin"}, "--pcsc and --memory do not go together"},
        {{"--memory=card.bin", "--pcsc", "Reader"}, "--pcsc and --memory do not go together"},
        {{"--pcsc", "--atr", "3B00"}, "--pcsc and --atr do not go together"},
        {{"--version=2"}, "--version takes no value"},
        {{"--card"}, "--card needs a card name"},
        {{"--state="}, "--state needs a file name"},
        {{"--framed-port", "70000"}, "invalid port '70000'"},
        {{"--card", "filesystem", "--memory", "m.bin"}, "--memory is the memory card's"},
        {{"--state", "s.json"}, "--state is for the other cards"},
        {{"--pcsc", "--card", "filesystem"}, "--pcsc plays no card of its own"},
        {{"--pcsc", "--framed-port", "2121"}, "--pcsc plays no card of its own"},
        {{"--cards", "0"}, "--cards needs a number of cards from 1 to 64"},
        {{"--cards", "65"}, "--cards needs a number of cards from 1 to 64"},
        {{"--cards=2x"}, "--cards needs a number"},
        {{"--cards", "3", "--card", "memory", "--card", "filesystem"}, "--card is given 2 times for 3 cards"},
        {{"--cards", "2", "--pcsc"}, "--cards serves cards of the emulator's own"},
        {{"--cards", "2", "--record", "r.txt"}, "--cards serves cards of the emulator's own"},
        {{"--cards", "3", "--port", "65534"}, "the ports from 65534 run past 65535"},
        {{"--cards", "3", "--framed-port", "65534"}, "the ports from 65534 run past 65535"},
        {{"--cards", "16", "--port", "2110"}, "the raw ports from 2110 and the framed ports from 2120 overlap"},
        {{"--cards", "2", "--card", "filesystem", "--card", "filesystem", "--memory", "m.bin"},
         "--memory is the memory card's"},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed = parse(c.arguments);
        SCOPED_TRACE(std::string(c.arguments[0]));
        EXPECT_FALSE(parsed);
        EXPECT_NE(parsed.failure().message().find(c.reason), std::string::npos) << parsed.failure().message();
    }
}

// Card K of a set: the K-th port of each link, its own files, the K-th --card when one is
// given per card.
TEST(OptionsTest, EachCardOfASetHasItsPortsFilesAndProfile) {
    ParsedOptions same = parse({"--cards", "3", "--card", "filesystem", "--state", "s.json", "--port", "3000"});
    ASSERT_TRUE(same) << same.failure().message();
    struct Expected {
        unsigned number;
        std::uint16_t port;
        std::uint16_t framed;
        const char* state;
    };
    for (const Expected& e : {Expected{1, 3000, 2120, "s.json"}, Expected{3, 3002, 2122, "s.json.3"}}) {
        const Options card = card_options(same.value(), e.number);
        EXPECT_EQ(card.port, e.port);
        EXPECT_FALSE(card.framed_port);
        EXPECT_EQ(default_framed_port(card), e.framed);
        EXPECT_EQ(card.card, "filesystem");
        EXPECT_EQ(card.state_file, e.state);
    }

    ParsedOptions mixed = parse({"--cards=2", "--card", "memory", "--card", "piv", "--port", "0", "--framed-port", "0",
                                 "--memory", "m.bin", "--state", "s.json"});
    ASSERT_TRUE(mixed) << mixed.failure().message();
    const Options first = card_options(mixed.value(), 1);
    const Options second = card_options(mixed.value(), 2);
    EXPECT_EQ(first.card, "memory");
    EXPECT_EQ(first.memory_file, "m.bin");
    EXPECT_EQ(first.state_file, "");
    EXPECT_EQ(second.card, "piv");
    EXPECT_EQ(second.memory_file, "");
    EXPECT_EQ(second.state_file, "s.json.2");
    EXPECT_EQ(second.port, 0);  // a free port for every card
    EXPECT_EQ(second.framed_port, 0);

    // One card: a repeated --card still means the last, as it always did.
    ParsedOptions one = parse({"--card", "memory", "--card", "filesystem"});
    ASSERT_TRUE(one) << one.failure().message();
    EXPECT_EQ(card_options(one.value(), 1).card, "filesystem");
}

TEST(OptionsTest, PcscTakesAReaderNameWhenOneFollows) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* reader;
        bool log;
    };
    const Case cases[] = {
        {{"--pcsc"}, "", false},
        {{"--pcsc", "--log"}, "", true},
        {{"--pcsc", "Kit Reader 00 00", "--log"}, "Kit Reader 00 00", true},
        {{"--log", "--pcsc=Kit"}, "Kit", true},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed = parse(c.arguments);
        ASSERT_TRUE(parsed) << parsed.failure().message();
        EXPECT_TRUE(parsed->pcsc);
        EXPECT_EQ(parsed->pcsc_reader, c.reader);
        EXPECT_EQ(parsed->log, c.log);
    }
    EXPECT_FALSE(parse({})->pcsc);
}

}  // namespace
}  // namespace emulator
