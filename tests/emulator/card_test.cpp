#include "emulator/card.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "emulator/command_assembler.h"
#include "emulator/log.h"
#include "iso7816/status_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emulator {
namespace {

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

class CardTest : public ::testing::Test {
protected:
    CardTest() {
        Bytes memory(kMemorySize, 0);
        memory[0] = 0x41;
        memory[1] = 0x42;
        memory[2] = 0x43;
        memory[3] = 0x44;
        memory[0xFFFE] = 0xEE;
        memory[0xFFFF] = 0xFF;
        card_ = std::make_unique<Card>(std::move(memory));
    }
    std::string send(std::string_view command, CardSession* session = nullptr) {
        return hex::joined(card_->process(session ? *session : session_, h(command)));
    }
    std::unique_ptr<Card> card_;
    CardSession session_;
};

TEST_F(CardTest, AnswersEachCommandWithItsStatus) {
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        // SELECT by name: the default applet, with and without Le, other names, bad P2 or Lc.
        {"00 A4 04 00 05 4A 54 45 53 54", "90 00"},
        {"00 A4 04 00 05 4A 54 45 53 54 00", "90 00"},
        {"00 A4 04 0C 05 4A 54 45 53 54", "90 00"},
        {"00 A4 04 00 04 4A 54 45 53", "6A 82"},
        {"00 A4 04 00 05 4A 54 45 53 55", "6A 82"},
        {"00 A4 04 02 05 4A 54 45 53 54", "6A 86"},
        {"00 A4 04 00 06 4A 54 45 53 54", "67 00"},
        {"00 A4 04 00 00", "67 00"},
        // SELECT by file identifier.
        {"00 A4 00 0C 02 3F 00", "90 00"},
        {"00 A4 00 0C 02 00 01", "90 00"},
        {"00 A4 00 0C 02 12 34", "6A 82"},
        {"00 A4 00 00 00", "90 00"},
        {"00 A4 00 0C 01 3F", "67 00"},
        {"00 A4 00 08 02 3F 00", "6A 86"},
        {"00 A4 08 00 02 3F 00", "6A 86"},
        // READ BINARY, in range, up to the end, past the end.
        {"00 B0 00 00 04", "41 42 43 44 90 00"},
        {"00 B0 00 02 01", "43 90 00"},
        {"00 B0 FF FE 02", "EE FF 90 00"},
        {"00 B0 FF FE 04", "EE FF 00 00 62 82"},
        {"00 B0 00 00 04 00", "67 00"},
        // UPDATE / WRITE BINARY errors (success is checked by reading back).
        {"00 D6 FF FF 02 01 02", "6A 84"},
        {"00 D0 FF FE 03 01 02 03", "6A 84"},
        {"00 D6 00 00 00", "67 00"},
        {"00 D6 00 00 02 01", "67 00"},
        {"00 D6 00 00 01 01 00", "67 00"},
        // GET RESPONSE and GET CHALLENGE errors.
        {"00 C0 00 00 10", "69 85"},
        {"00 C0 00 00 10 00", "67 00"},
        {"00 84 01 00 08", "6A 86"},
        {"00 84 00 00 08 01", "67 00"},
        // Class, instruction and length.
        {"80 B0 00 00 04", "6E 00"},
        {"01 B0 00 00 04", "68 81"},
        {"0C B0 00 00 04", "68 82"},
        {"00 CA 00 00 00", "6D 00"},
        {"00 B0 00 00", "67 00"},
        {"00", "67 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(send(c.command), c.reply);
    }
}

TEST_F(CardTest, ReadOfZeroLengthMeans256Bytes) {
    Bytes reply = card_->process(session_, h("00 B0 00 00 00"));
    ASSERT_EQ(reply.size(), 258u);
    EXPECT_EQ(hex::joined(std::span(reply).first(4)), "41 42 43 44");
    EXPECT_EQ(hex::joined(std::span(reply).last(2)), "90 00");
    // 256 bytes from FFF0 leave 240 past the end.
    reply = card_->process(session_, h("00 B0 FF F0 00"));
    ASSERT_EQ(reply.size(), 258u);
    EXPECT_EQ(reply[14], 0xEE);
    EXPECT_EQ(reply[15], 0xFF);
    EXPECT_EQ(reply[16], 0x00);
    EXPECT_EQ(hex::joined(std::span(reply).last(2)), "62 82");
}

TEST_F(CardTest, UpdateAndWriteBinaryChangeWhatIsReadBack) {
    EXPECT_EQ(send("00 D6 01 00 03 01 02 03"), "90 00");
    EXPECT_EQ(send("00 D0 01 03 02 04 05"), "90 00");
    EXPECT_EQ(send("00 B0 01 00 06"), "01 02 03 04 05 00 90 00");
    EXPECT_EQ(send("00 D6 FF FF 01 99"), "90 00");
    EXPECT_EQ(send("00 B0 FF FE 02"), "EE 99 90 00");
}

TEST(CardMemoryTest, OffsetPastTheEndOfASmallerMemory) {
    Card card(Bytes(0x100, 0x5A));
    CardSession session;
    EXPECT_EQ(hex::joined(card.process(session, h("00 B0 01 00 01"))), "6B 00");
    EXPECT_EQ(hex::joined(card.process(session, h("00 D6 01 00 01 00"))), "6B 00");
    EXPECT_EQ(hex::joined(card.process(session, h("00 B0 00 FF 01"))), "5A 90 00");
}

TEST(CardMemoryTest, FailedSaveUndoesTheWrite) {
    bool accept = true;
    int saves = 0;
    Card card(Bytes(16, 0), [&](std::span<const std::uint8_t> memory) {
        ++saves;
        EXPECT_EQ(memory.size(), 16u);
        return accept;
    });
    CardSession session;
    EXPECT_EQ(hex::joined(card.process(session, h("00 D6 00 00 02 11 22"))), "90 00");
    accept = false;
    EXPECT_EQ(hex::joined(card.process(session, h("00 D6 00 01 02 33 44"))), "65 81");
    EXPECT_EQ(hex::joined(card.process(session, h("00 B0 00 00 03"))), "11 22 00 90 00");
    EXPECT_EQ(saves, 2);  // reads never save
}

TEST_F(CardTest, SelectLeavesFileControlParametersForGetResponse) {
    const std::string memory_fcp = "62 0F 80 03 01 00 00 82 01 01 83 02 00 01 8A 01 05";
    EXPECT_EQ(send("00 A4 00 00 02 00 01"), "61 11");
    EXPECT_EQ(send("00 C0 00 00 20"), "6C 11");  // too long: told the exact size, data kept
    EXPECT_EQ(send("00 C0 00 00 11"), memory_fcp + " 90 00");
    EXPECT_EQ(send("00 C0 00 00 11"), "69 85");  // fetched once only

    // In pieces.
    EXPECT_EQ(send("00 A4 00 04 02 00 01"), "61 11");
    EXPECT_EQ(send("00 C0 00 00 05"), "62 0F 80 03 01 61 0C");
    EXPECT_EQ(send("00 C0 00 00 0C"), "00 00 82 01 01 83 02 00 01 8A 01 05 90 00");

    EXPECT_EQ(send("00 A4 00 00 02 3F 00"), "61 0C");
    EXPECT_EQ(send("00 C0 00 00 0C"), "62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00");
}

TEST_F(CardTest, WaitingResponseIsForTheNextCommandOfTheSameSessionOnly) {
    EXPECT_EQ(send("00 A4 00 00 02 00 01"), "61 11");
    EXPECT_EQ(send("00 B0 00 00 01"), "41 90 00");
    EXPECT_EQ(send("00 C0 00 00 11"), "69 85");

    CardSession other;
    EXPECT_EQ(send("00 A4 00 00 02 00 01"), "61 11");
    EXPECT_EQ(send("00 C0 00 00 11", &other), "69 85");
    EXPECT_EQ(send("00 C0 00 00 02"), "62 0F 61 0F");
}

TEST_F(CardTest, GetChallengeGivesFreshRandomBytes) {
    Bytes first = card_->process(session_, h("00 84 00 00 08"));
    Bytes second = card_->process(session_, h("00 84 00 00 08"));
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(hex::joined(std::span(first).last(2)), "90 00");
    EXPECT_NE(first, second);
    EXPECT_EQ(card_->process(session_, h("00 84 00 00 00")).size(), 258u);
}

// A client of the raw link waits for P3 + 2 bytes (258 when P3 is 0) after a 5-byte command,
// or stops at a 2-byte reply, and waits for 2 bytes after anything else. Any other length
// leaves it waiting forever or leaves bytes on its link.
TEST_F(CardTest, EveryReplyHasALengthTheClientWaitsFor) {
    for (unsigned ins = 0; ins < 256; ++ins) {
        for (std::uint8_t cla : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
            for (std::uint8_t p1p2 : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
                for (std::uint8_t p3 : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x02}, std::uint8_t{0x11},
                                        std::uint8_t{0xFF}}) {
                    Bytes command{cla, static_cast<std::uint8_t>(ins), p1p2, p1p2, p3};
                    std::size_t reply = card_->process(session_, command).size();
                    std::size_t full = p3 == 0 ? 258 : p3 + 2u;
                    EXPECT_TRUE(reply == 2 || reply == full) << hex::joined(command) << " -> " << reply << " bytes";
                    for (std::size_t extra = 1; extra <= 3; ++extra) {
                        command.push_back(0x01);
                        EXPECT_EQ(card_->process(session_, command).size(), 2u) << hex::joined(command);
                    }
                }
            }
        }
    }
}

TEST(CommandAssemblerTest, DelimitsCommandsOnARawStream) {
    struct Case {
        const char* name;
        std::vector<const char*> chunks;
        std::vector<const char*> commands;  // emitted by next() after the chunks
        const char* left;                   // what flush() gives afterwards ("" for nothing)
    };
    const Case cases[] = {
        {"whole command", {"00 B0 00 00 10"}, {"00 B0 00 00 10"}, ""},
        {"header in pieces", {"00 B0", "00 00 10"}, {"00 B0 00 00 10"}, ""},
        {"non-data command takes all that came", {"00 B0 00 00 10 00"}, {"00 B0 00 00 10 00"}, ""},
        {"data in pieces", {"00 A4 04 00 05 4A", "54 45", "53 54"}, {"00 A4 04 00 05 4A 54 45 53 54"}, ""},
        {"header alone waits for data", {"00 D6 00 00 02"}, {}, "00 D6 00 00 02"},
        {"one byte after data is Le", {"00 A4 04 00 05 4A 54 45 53 54 00"}, {"00 A4 04 00 05 4A 54 45 53 54 00"}, ""},
        {"what comes with the data belongs to it",
         {"00 D6 00 00 01 AA 00 B0 00 00 01"},
         {"00 D6 00 00 01 AA 00 B0 00 00 01"},
         ""},
        {"each complete arrival is one command",
         {"00 D0 00 00 01", "AA", "00 B0", "00 00 01"},
         {"00 D0 00 00 01 AA", "00 B0 00 00 01"},
         ""},
        {"Lc of 0 is complete at once", {"00 D6 00 00 00"}, {"00 D6 00 00 00"}, ""},
        {"short command waits", {"00 B0 00"}, {}, "00 B0 00"},
        {"incomplete data waits", {"00 D6 00 00 04 01 02"}, {}, "00 D6 00 00 04 01 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandAssembler assembler;
        std::vector<std::string> commands;
        for (const char* chunk : c.chunks) {
            assembler.feed(h(chunk));
            while (auto command = assembler.next()) commands.push_back(hex::joined(*command));
        }
        EXPECT_EQ(commands, std::vector<std::string>(c.commands.begin(), c.commands.end()));
        auto left = assembler.flush();
        EXPECT_EQ(left ? hex::joined(*left) : std::string(), c.left);
        EXPECT_TRUE(assembler.empty());
    }
}

TEST(CommandLogTest, LineShowsTimeConnectionCommandReplyMeaningAndInstruction) {
    using namespace std::chrono;
    const system_clock::time_point when{hours(24 * 365) + hours(5) + minutes(31) + seconds(2) + milliseconds(123)};
    EXPECT_EQ(format_apdu_line(when, 3, h("00 B0 00 00 02"), h("41 42 90 00")),
              "05:31:02.123 #3 > 00 B0 00 00 02 < 41 42 90 00 (success) [READ BINARY]");
    EXPECT_EQ(format_apdu_line(when, 1, h("00 A4 00 00 02 00 01"), h("61 11")),
              "05:31:02.123 #1 > 00 A4 00 00 02 00 01 < 61 11 (17 response bytes waiting) [SELECT]");
    // A proprietary class, or an instruction ISO 7816-4 does not name, adds nothing.
    EXPECT_EQ(format_apdu_line(when, 1, h("80 A4 00 00"), h("6D 00")),
              "05:31:02.123 #1 > 80 A4 00 00 < 6D 00 (instruction not supported)");
    EXPECT_EQ(format_apdu_line(when, 1, h("00 50 00 00"), h("6D 00")),
              "05:31:02.123 #1 > 00 50 00 00 < 6D 00 (instruction not supported)");
    const std::string garbage_line = format_apdu_line(when, 2, Bytes(4096, 0xFF), h("6E 00"));
    EXPECT_NE(garbage_line.find(" FF ... (4096 bytes) < 6E 00 (class not supported)"), std::string::npos);
    EXPECT_LT(garbage_line.size(), 900u);
    EXPECT_EQ(iso7816::status_meaning(0x6C, 0x00), "wrong Le, 256 bytes available");
    EXPECT_EQ(iso7816::status_meaning(0x12, 0x34), "unknown status");
}

}  // namespace
}  // namespace emulator
