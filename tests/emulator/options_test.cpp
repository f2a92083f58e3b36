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
    ASSERT_TRUE(none.options);
    EXPECT_EQ(none.options->port, 2020);
    EXPECT_EQ(none.options->memory_file, "");
    EXPECT_EQ(none.options->atr, kDefaultAtr);
    EXPECT_FALSE(none.options->log);

    ParsedOptions all = parse({"--port", "3030", "--memory=/tmp/x.bin", "--atr", "3F 01 02", "--log"});
    ASSERT_TRUE(all.options) << all.error;
    EXPECT_EQ(all.options->port, 3030);
    EXPECT_EQ(all.options->memory_file, "/tmp/x.bin");
    EXPECT_EQ(all.options->atr, (Bytes{0x3F, 0x01, 0x02}));
    EXPECT_TRUE(all.options->log);

    EXPECT_EQ(parse({"--port=0"}).options->port, 0);
    EXPECT_TRUE(parse({"--help"}).options->help);
    EXPECT_TRUE(parse({"-h"}).options->help);
    EXPECT_TRUE(parse({"--version"}).options->version);
    EXPECT_FALSE(none.options->version);
}

TEST(OptionsTest, ChoosesTheCardItsStateAndTheFramedPort) {
    ParsedOptions none = parse({});
    EXPECT_EQ(none.options->card, "memory");
    EXPECT_EQ(none.options->state_file, "");
    EXPECT_FALSE(none.options->framed_port);
    EXPECT_FALSE(none.options->atr_given);

    ParsedOptions chosen = parse({"--card=filesystem", "--state", "card.json", "--framed-port", "0", "--atr", "3B00"});
    ASSERT_TRUE(chosen.options) << chosen.error;
    EXPECT_EQ(chosen.options->card, "filesystem");
    EXPECT_EQ(chosen.options->state_file, "card.json");
    EXPECT_EQ(chosen.options->framed_port, 0);
    EXPECT_TRUE(chosen.options->atr_given);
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
    };
    for (const Case& c : cases) {
        ParsedOptions parsed = parse(c.arguments);
        SCOPED_TRACE(std::string(c.arguments[0]));
        EXPECT_FALSE(parsed.options);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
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
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_TRUE(parsed.options->pcsc);
        EXPECT_EQ(parsed.options->pcsc_reader, c.reader);
        EXPECT_EQ(parsed.options->log, c.log);
    }
    EXPECT_FALSE(parse({}).options->pcsc);
}

}  // namespace
}  // namespace emulator
