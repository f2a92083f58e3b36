// The APDU reader the card's commands go through, on well-formed and broken input.

#include "emulator/openpgp/command.h"
#include "tests/emulator/openpgp/card_fixture.h"

namespace openpgptest {
namespace {

using emulator::openpgp::parse_command;

// One APDU and what the parser must make of it. For a row with valid false the last four fields
// are not looked at.
struct CommandCase {
    const char* name;
    const char* apdu;
    bool valid;
    std::size_t data_size;
    std::size_t reply_limit;
    bool has_le;
    bool extended;
};

class CommandParsing : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandParsing, TakesTheFormApart) {
    const auto& c = GetParam();
    auto command = parse_command(h(c.apdu));
    ASSERT_EQ(command.has_value(), c.valid);
    // A refused command has no value, so the checks below must not reach through the optional.
    if (!c.valid) return;
    EXPECT_EQ(command->data.size(), c.data_size);
    EXPECT_EQ(command->reply_limit, c.reply_limit);
    EXPECT_EQ(command->has_le, c.has_le);
    EXPECT_EQ(command->extended, c.extended);
}

// Le 10 allows 16 bytes, 00 stands for 256, extended 01 02 for 258 and 00 00 for 65536; without Le
// the limit is the largest of the form, 256 or 65536. A fifth byte of 00 with more bytes after it
// marks the extended form, while alone it is a short Le. The broken rows miss by little:
// bytes_after_le has Lc 1, its data byte 31, Le 00 and then one byte too many, and extended_le_cut
// holds one byte of a two-byte Le.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandParsing,
    testing::Values(CommandCase{"case1", "00 A4 04 00", true, 0, 256, false, false},
                    CommandCase{"case2_le00", "00 CA 00 6E 00", true, 0, 256, true, false},
                    CommandCase{"case2_le10", "00 CA 00 6E 10", true, 0, 16, true, false},
                    CommandCase{"case3", "00 20 00 81 02 31 32", true, 2, 256, false, false},
                    CommandCase{"case4", "00 2A 9E 9A 01 AA 00", true, 1, 256, true, false},
                    CommandCase{"case2_extended", "00 CA 00 6E 00 00 00", true, 0, 65536, true, true},
                    CommandCase{"case2_extended_le", "00 CA 00 6E 00 01 02", true, 0, 258, true, true},
                    CommandCase{"case3_extended", "00 DA 00 5B 00 00 02 41 42", true, 2, 65536, false, true},
                    CommandCase{"case4_extended", "00 2A 9E 9A 00 00 01 AA 00 00", true, 1, 65536, true, true},
                    CommandCase{"too_short", "00 A4 04", false, 0, 0, false, false},
                    CommandCase{"lc_past_end", "00 20 00 81 05 31 32", false, 0, 0, false, false},
                    CommandCase{"bytes_after_le", "00 20 00 81 01 31 00 00", false, 0, 0, false, false},
                    CommandCase{"extended_lc_zero", "00 DA 00 5B 00 00 00 41", false, 0, 0, false, false},
                    CommandCase{"extended_cut", "00 DA 00 5B 00 01", false, 0, 0, false, false},
                    CommandCase{"extended_lc_past_end", "00 DA 00 5B 00 00 05 41 42", false, 0, 0, false, false},
                    CommandCase{"extended_le_cut", "00 DA 00 5B 00 00 01 41 00", false, 0, 0, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace openpgptest
