// The file-system card of the shipped profile `filesystem`, command by command: each table
// is one session, a row per command form and the status word it must give.
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/profile.h"
#include "emulator/shipped_profiles.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <gtest/gtest.h>

#include <optional>

namespace emulator::filesystem {
namespace {

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }
std::string text_hex(std::string_view text) { return hex::joined(Bytes(text.begin(), text.end())); }

CardModel shipped(std::string_view name) {
    for (const ShippedProfile& profile : shipped_profiles())
        if (profile.name == name) {
            auto model = parse_profile(std::string(profile.text), std::string(name), "");
            EXPECT_TRUE(model) << model.failure().message();
            return model.value();
        }
    ADD_FAILURE() << "no shipped profile " << name;
    return {};
}

struct Row {
    const char* command;
    std::string reply;  // hex; "..." at the end: only the start and the status word are checked
};

// Sends each row's command in turn; the reply must be the row's.
void run(SmartCard& card, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const std::string got = hex::joined(card.transmit(h(row.command)));
        std::string wanted = row.reply;
        if (wanted.ends_with("...")) {
            wanted.resize(wanted.size() - 3);
            while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
            EXPECT_TRUE(got.starts_with(wanted)) << row.command << "\n got " << got << "\nwant " << row.reply;
        } else {
            EXPECT_EQ(got, wanted) << row.command;
        }
    }
}

class FileSystemCardTest : public ::testing::Test {
protected:
    FileSystemCardTest()
        : card_(shipped("filesystem"), [this](const std::string& state) {
              saved_ = state;
              return keeps_;
          }) {}
    FileSystemCard card_;
    std::optional<std::string> saved_;
    bool keeps_ = true;
};

const std::string kHello = text_hex("Hello from the kit's file-system card.");

TEST_F(FileSystemCardTest, SelectInEveryFormWithItsControlParameters) {
    run(card_,
        {
            {"00 A4 00 00", "6F 0A 82 01 38 83 02 3F 00 8A 01 05 90 00"},              // no data: the MF, with FCI
            {"00 A4 00 04 02 3F 00 00", "62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00"},  // FCP
            {"00 A4 00 0C 02 2F 00", "90 00"},                                         // no response data
            {"00 A4 04 00 08 F0 4B 49 54 46 53 30 31 00",
             "6F 14 82 01 38 83 02 50 00 84 08 F0 4B 49 54 46 53 30 31 8A 01 05 90 00"},
            {"00 A4 04 08 05 F0 4B 49 54 46",
             "64 0A 84 08 F0 4B 49 54 46 53 30 31 90 00"},  // FMD, a right-truncated name
            {"00 A4 04 02 05 F0 4B 49 54 46", "6A 82"},     // no next occurrence
            {"00 A4 04 01 05 F0 4B 49 54 46", "6A 81"},     // last occurrence: not offered
            {"00 A4 02 04 02 01 01", "62 16 80 02 00 40 82 01 01 83 02 01 01 88 01 08 8A 01 05 8C 03 03 00 00 90 00"},
            {"00 A4 02 04 02 01 02",
             "62 1A 80 02 00 30 82 05 02 21 00 10 03 83 02 01 02 88 01 10 8A 01 05 8C 03 03 11 00 90 00"},
            {"00 A4 01 0C 02 01 03", "6A 82"},  // a child DF: 0103 is an EF
            {"00 A4 03 0C", "90 00"},           // parent of 5000: the MF
            {"00 A4 03 0C", "6A 82"},           // the MF has none
            {"00 A4 08 04 04 50 00 01 03",
             "62 16 80 02 00 20 82 01 01 83 02 01 03 88 01 18 8A 01 05 8C 03 03 11 11 90 00"},
            {"00 A4 08 0C 06 3F 00 50 00 01 01", "90 00"},  // path with the MF's own id
            {"00 A4 09 0C 02 01 02", "90 00"},              // path from the current DF (5000)
            {"00 A4 08 0C 04 50 00 09 99", "6A 82"},
            {"00 A4 00 0C 03 50 00 01", "67 00"},
            {"00 A4 05 00 02 50 00", "6A 86"},
            {"00 A4 00 10 02 50 00", "6A 86"},
            {"00 A4 00 00 02 01 01 02", "6C 18"},  // Le shorter than the FCI
        });
}

const char* const kSelectApplication = "00 A4 04 0C 08 F0 4B 49 54 46 53 30 31";
const char* const kVerifyPin = "00 20 00 01 04 31 32 33 34";
const std::string kFirstRecord = text_hex("first record") + " 00 00 00 00";
const std::string kDirRecord = "61 15 4F 08 F0 4B 49 54 46 53 30 31 50 09 " + text_hex("KIT FILES");

TEST_F(FileSystemCardTest, BinaryCommandsByCurrentFileAndShortIdentifier) {
    run(card_, {
                   {"00 B0 00 00 10", "69 86"},  // no current EF yet
                   {kSelectApplication, "90 00"},
                   {"00 B0 81 00 05", text_hex("Hello") + " 90 00"},  // SFI 1 in P1, offset in P2
                   {"00 B0 00 06 04", text_hex("from") + " 90 00"},   // now the current EF
                   {"00 D6 00 00 05 4A 65 6C 6C 79", "90 00"},
                   {"00 B0 00 00 05", text_hex("Jelly") + " 90 00"},
                   {"00 D0 00 01 01 61", "90 00"},  // WRITE BINARY writes as UPDATE does
                   {"00 B0 00 00 02", "4A 61 90 00"},
                   {"00 B0 00 3C 08", "00 00 00 00 62 82"},  // 4 of the 8 asked for: the end came first
                   {"00 B0 00 3C 00", "00 00 00 00 90 00"},  // Le 00: all there is
                   {"00 B0 00 40 01", "6B 00"},              // offset past the end
                   {"00 D6 00 3E 03 01 02 03", "6A 84"},
                   {"00 0E 00 00 02 00 05", "90 00"},  // ERASE BINARY from 0 up to 5
                   {"00 B0 00 00 06", "00 00 00 00 00 20 90 00"},
                   {"00 B1 00 00 03 54 01 05 06", "53 02 20 66 90 00"},  // odd READ BINARY: offset as data object 54
                   {"00 D7 00 00 08 54 01 05 53 03 41 42 43", "90 00"},
                   {"00 B0 00 05 03", "41 42 43 90 00"},
                   {"00 B0 83 00 04", "69 82"},  // 0103 wants PIN 01
                   {"00 B0 82 00 04", "69 81"},  // 0102 holds records
                   {"00 B0 85 00 04", "6A 82"},  // no SFI 5 here
                   {"00 B0 9F 00 04", "6A 86"},
                   {"00 B0 A1 00 04", "6A 86"},
                   {"00 D6 00 00 00", "67 00"},     // no data to write
                   {"00 B0 00 00 02 01", "67 00"},  // Lc and the data disagree
               });
    ASSERT_TRUE(saved_);
    EXPECT_NE(saved_->find("00 41 42 43 6F"), std::string::npos);  // the state holds the new contents
}

TEST_F(FileSystemCardTest, AChangeThatCannotBeKeptIsUndone) {
    run(card_, {{kSelectApplication, "90 00"}, {"00 B0 81 00 01", "48 90 00"}});
    keeps_ = false;
    run(card_, {
                   {"00 D6 00 00 01 FF", "65 81"},
                   {"00 B0 00 00 01", "48 90 00"},
                   {kVerifyPin, "90 00"},                    // a right PIN needs no save when no try was lost
                   {"00 20 00 01 04 30 30 30 30", "65 81"},  // a try that cannot be counted is not made
                   {"00 20 00 01", "63 C3"},
               });
}

TEST_F(FileSystemCardTest, RecordsByNumberPointerIdentifierAndSearch) {
    run(card_,
        {
            {kSelectApplication, "90 00"},
            {"00 B2 01 F4 00", "6A 82"},  // EF.DIR's SFI 30 is the MF's
            {"00 A4 00 0C 02 3F 00", "90 00"},
            {"00 B2 01 F4 00", kDirRecord + " 90 00"},
            {"00 B2 61 F0 00", kDirRecord + " 90 00"},  // the first record with identifier 61
            {"00 B2 62 F0 00", "6A 83"},
            {kSelectApplication, "90 00"},
            {"00 B2 01 14 00", kFirstRecord + " 90 00"},  // record 1 of SFI 2
            {"00 B2 00 04 00", "6A 83"},                  // no current record: a read by number sets none
            {"00 B2 00 02 00", kFirstRecord + " 90 00"},  // next: the first
            {"00 B2 00 02 00", text_hex("second record") + " 00 00 00 90 00"},
            {"00 B2 00 03 00", kFirstRecord + " 90 00"},                          // previous
            {"00 B2 00 01 00", text_hex("third record") + " 00 00 00 00 90 00"},  // last
            {"00 B2 00 04 00", text_hex("third record") + " 00 00 00 00 90 00"},  // the current one
            {"00 B2 00 02 00", "6A 83"},                                          // nothing after the last
            {"00 B2 04 04 00", "6A 83"},
            {"00 B2 01 04 05", "6C 10"},  // Le shorter than the record
            {"00 B2 01 05 00", kFirstRecord + " " + text_hex("second record") + " 00 00 00 " +
                                   text_hex("third record") + " 00 00 00 00 90 00"},  // 1 to the last
            {"00 B2 01 07 00", "6A 86"},
            {"00 DC 02 04 10 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41", "69 82"},
            {kVerifyPin, "90 00"},
            {"00 DC 02 04 04 41 42 43 44", "67 00"},  // a fixed record is written whole
            {"00 DC 02 04 10 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41", "90 00"},
            {"00 B2 02 04 00", "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 90 00"},
            {"00 E2 00 00 10 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42", "6A 84"},  // all 3 records are there
            {"00 A2 01 04 05 74 68 69 72 64", "03 90 00"},  // SEARCH RECORD forward from 1: "third"
            {"00 A2 03 05 02 41 41", "02 90 00"},           // backward from 3
            {"00 A2 01 04 02 5A 5A", "6A 83"},
            {"00 A2 01 06 01 41", "6A 81"},  // enhanced search: not offered
            {"00 B2 01 0C 00", "69 81"},     // SFI 1 is transparent
        });
}

TEST_F(FileSystemCardTest, CyclicAndVariableRecordFilesAppend) {
    auto model = parse_profile(R"({"name": "records", "atr": "3B 00", "mf": {"files": [
        {"type": "cyclic", "id": "1001", "sfi": 1, "record_size": 2, "max_records": 2, "records": ["01 01"]},
        {"type": "linear-variable", "id": "1002", "sfi": 2, "record_size": 8, "max_records": 2}]}})",
                               "records", "");
    ASSERT_TRUE(model) << model.failure().message();
    FileSystemCard card(std::move(model.value()), {});
    run(card, {
                  {"00 E2 00 08 02 02 02", "90 00"},  // the newest becomes record 1
                  {"00 E2 00 08 02 03 03", "90 00"},  // full: the oldest goes
                  {"00 B2 01 0C 00", "03 03 90 00"},
                  {"00 B2 02 0C 00", "02 02 90 00"},
                  {"00 B2 03 0C 00", "6A 83"},
                  {"00 E2 00 08 01 04", "67 00"},
                  {"00 E2 00 10 03 0A 0B 0C", "90 00"},
                  {"00 E2 00 10 01 0D", "90 00"},
                  {"00 E2 00 10 01 0E", "6A 84"},
                  {"00 B2 02 14 00", "0D 90 00"},
                  {"00 DC 01 14 05 01 02 03 04 05", "90 00"},  // a variable record may change its length
                  {"00 B2 01 14 00", "01 02 03 04 05 90 00"},
                  {"00 DC 01 14 09 01 02 03 04 05 06 07 08 09", "67 00"},
              });
}

TEST_F(FileSystemCardTest, PinsCountTriesBlockAndUnblock) {
    run(card_, {
                   {"00 20 00 01", "63 C3"},  // the empty VERIFY tells the tries left
                   {"00 20 00 02 04 31 32 33 34", "6A 88"},
                   {"00 20 01 01 04 31 32 33 34", "6A 86"},
                   {"00 20 00 01 04 30 30 30 30", "63 C2"},
                   {kVerifyPin, "90 00"},  // right: the tries come back
                   {"00 20 00 01", "90 00"},
                   {"00 20 FF 01", "90 00"},  // verified no more
                   {"00 20 00 01", "63 C3"},
                   {"00 24 00 01 08 31 32 33 34 35 35 35 35", "90 00"},  // CHANGE REFERENCE DATA: old, then new
                   {kVerifyPin, "63 C2"},
                   {"00 20 00 01 04 35 35 35 35", "90 00"},
                   {"00 24 01 01 04 36 36 36 36", "90 00"},     // new only, once verified
                   {"00 24 00 01 05 36 36 36 36 39", "6A 80"},  // a new PIN of one digit is too short
                   {"00 20 00 01 02 30 30", "63 C2"},
                   {"00 20 00 01 02 30 30", "63 C1"},
                   {"00 20 00 01 02 30 30", "63 C0"},
                   {"00 20 00 01 04 36 36 36 36", "69 83"},  // blocked, even for the right one
                   {"00 20 00 01", "69 83"},
                   {"00 24 00 01 08 36 36 36 36 37 37 37 37", "69 83"},
                   {"00 2C 01 01 08 30 30 30 30 30 30 30 30", "63 C9"},  // a wrong unblocking code counts too
                   {"00 2C 01 01", "67 00"},
                   {"00 2C 02 01", "6A 86"},
                   {"00 2C 00 01 0C 31 32 33 34 35 36 37 38 34 33 32 31", "90 00"},  // code and new PIN
                   {"00 20 00 01 04 34 33 32 31", "90 00"},
                   {"00 2C 00 02 04 31 32 33 34", "6A 88"},
               });
}

TEST_F(FileSystemCardTest, ABlockedPinStaysBlockedInTheSavedState) {
    run(card_, {{"00 20 00 01 01 30", "63 C2"}, {"00 20 00 01 01 30", "63 C1"}, {"00 20 00 01 01 30", "63 C0"}});
    ASSERT_TRUE(saved_);
    auto restarted = make_filesystem_card(shipped("filesystem"), CardStorage{saved_, {}});
    ASSERT_TRUE(restarted) << restarted.failure().message();
    run(*restarted.value(), {{kVerifyPin, "69 83"}, {"00 20 00 01", "69 83"}});
    auto fresh = make_filesystem_card(shipped("filesystem"), CardStorage{});
    run(*fresh.value(), {{"00 20 00 01", "63 C3"}});
}

TEST_F(FileSystemCardTest, LogicalChannelsKeepTheirOwnFilesAndSecurity) {
    run(card_, {
                   {"00 70 00 00 01", "01 90 00"},  // the card chooses channel 1
                   {"00 70 00 02", "90 00"},        // channel 2 asked for by number
                   {"00 70 00 02", "69 85"},
                   {"00 70 00 00 01", "03 90 00"},
                   {"00 70 00 00 01", "6A 81"},  // no channel left
                   {"00 70 00 04", "6A 86"},
                   {"01 A4 04 0C 08 F0 4B 49 54 46 53 30 31", "90 00"},
                   {"02 A4 00 0C 02 2F 00", "90 00"},
                   {"01 B0 81 00 05", text_hex("Hello") + " 90 00"},
                   {"02 B0 81 00 05", "6A 82"},  // channel 2 is in the MF
                   {"02 B2 01 04 00", kDirRecord + " 90 00"},
                   {"01 20 00 01 04 31 32 33 34", "90 00"},
                   {"01 B0 83 00 01", "61 90 00"},
                   {kSelectApplication, "90 00"},
                   {"00 B0 83 00 01", "69 82"},  // verified on channel 1 only
                   {"03 70 80 00", "90 00"},     // closes its own channel
                   {"03 B0 81 00 01", "68 81"},
                   {"00 70 80 00", "6A 86"},  // the basic channel stays
                   {"00 70 80 03", "69 85"},
               });
    card_.reset();
    run(card_, {{"01 A4 00 0C 02 3F 00", "68 81"}, {"00 B0 00 00 01", "69 86"}});
}

TEST_F(FileSystemCardTest, ClassesInstructionsAndDataObjects) {
    run(card_, {
                   {"80 A4 00 00", "6E 00"},
                   {"20 A4 00 00", "6E 00"},
                   {"0C A4 00 00", "68 82"},
                   {"10 A4 00 00", "68 84"},
                   {"44 A4 00 00", "68 81"},
                   {"00 FF 00 00", "6D 00"},
                   {"00 B0 00", "67 00"},
                   {"00 C0 00 00 10", "69 85"},
                   {"00 84 00 01 08", "6A 86"},
                   {"00 84 00 00", "67 00"},
                   {"00 CA 5F 20 00", text_hex("KIT TEST CARD") + " 90 00"},
                   {"00 CA 5F 20 04", "6C 0D"},
                   {"00 CA 5F 21 00", "6A 88"},
                   {"00 DA 5F 20 03 41 42 43", "69 82"},
                   {kVerifyPin, "90 00"},
                   {"00 DA 5F 20 03 41 42 43", "90 00"},
                   {"00 CA 5F 20 00", "41 42 43 90 00"},
                   {"00 DA 5F 20 1B 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41",
                    "6A 84"},
               });
    const Bytes challenge = card_.transmit(h("00 84 00 00 08"));
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_EQ(challenge[8], 0x90);
    EXPECT_NE(card_.transmit(h("00 84 00 00 08")), challenge);
    const Bytes extended = card_.transmit(h("00 84 00 00 00 01 00"));
    EXPECT_EQ(extended.size(), 258u);
}

}  // namespace
}  // namespace emulator::filesystem
