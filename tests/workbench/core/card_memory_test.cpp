#include "support.h"
#include "workbench/core/card_memory.h"

#include <string_view>

namespace {

using testsupport::Bytes;
using testsupport::hex;
using workbench::ReadControl;
using workbench::WriteControl;

Bytes with_status(Bytes data, const char* status = "90 00") {
    Bytes sw = hex(status);
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class CardMemory : public wbtest::LinkedFixture {
protected:
    wbtest::FakeFields fields;
    wbtest::FakeChooser chooser;
    workbench::ChooserRecord record{&chooser};
    workbench::ReadDialogState read_state;
    workbench::WriteDialogState write_state;
    testsupport::TemporaryFolder dir{"wbcore"};

    void read(const char* address, const char* size) {
        workbench::read_dialog_open(read_state, fields, record, this);
        fields.set_text(ReadControl::Address, address);
        fields.set_text(ReadControl::Size, size);
        ASSERT_TRUE(workbench::read_dialog_read(read_state, fields, *link, *log).ok());
    }
};

TEST(DumpLine, HexThenCharacters) {
    EXPECT_EQ(workbench::dump_line(text_bytes(std::string("Hello World\0\0\0\0\0", 16))),
              "48 65 6C 6C 6F 20 57 6F 72 6C 64 00 00 00 00 00 Hello World.....\r\n");
    EXPECT_EQ(workbench::dump_line(hex("1F 20 7E 7F FF")), "1F 20 7E 7F FF . ~..\r\n");
}

TEST_F(CardMemory, ReadWalksInChunksOfSixteen) {
    card.set_responder(testsupport::memory_card_reply);
    read("0", "40");
    EXPECT_EQ(card.commands(),
              (std::vector<Bytes>{hex("00 B0 00 00 10"), hex("00 B0 00 10 10"), hex("00 B0 00 20 08")}));
    std::string sixteen = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................\r\n";
    EXPECT_EQ(text(), sixteen + sixteen + "00 01 02 03 04 05 06 07 ........\r\nPelmira:> Card is ready\r\n");
    EXPECT_EQ(fields.text(ReadControl::Address), "40");
    EXPECT_EQ(read_state.address, 40);
}

TEST_F(CardMemory, ReadThatEndsAtTheTopOfMemoryWrapsTheAddress) {
    card.set_responder(testsupport::memory_card_reply);
    read("65520", "16");
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00 B0 FF F0 10")});
    EXPECT_EQ(fields.text(ReadControl::Address), "0");
}

TEST(CardMemoryBound, AddressAndLengthWithinSixtyFourKilobytes) {
    struct Case {
        std::uint16_t address;
        std::int64_t length;
        bool fits;
    };
    for (const Case c : {Case{0, 65536, true}, Case{0, 65537, false}, Case{65535, 1, true}, Case{65535, 2, false},
                         Case{65520, 16, true}, Case{1, 65536, false}, Case{0, 0, true}, Case{65535, -5, true},
                         Case{0, std::int64_t{1} << 40, false}}) {
        EXPECT_EQ(workbench::fits_card_memory(c.address, c.length), c.fits) << c.address << " + " << c.length;
    }
    const platform::Failure refusal{workbench::past_the_end_reason(65000, 1048576), {}};
    EXPECT_TRUE(workbench::is_past_the_end(refusal));
    EXPECT_NE(refusal.reason.find("1048576 bytes from address 65000"), std::string::npos);
    EXPECT_FALSE(workbench::is_past_the_end(platform::Failure{workbench::kNoFileChosen, {}}));
}

// A range past the end is refused before anything is sent; the dialog keeps its values, and
// READ and SAVE neither asks for a file nor empties one.
TEST_F(CardMemory, ReadPastTheEndIsRefusedBeforeSending) {
    card.set_responder(testsupport::memory_card_reply);
    read("16", "16");
    log->line_store_reset();
    const std::string kept = dir.write("kept.cfg", "old");
    chooser.answers = {kept};
    for (const char* range : {"65535 16", "0 65537", "100 2000000000"}) {
        const std::string_view both(range);
        const std::size_t space = both.find(' ');
        fields.set_text(ReadControl::Address, std::string(both.substr(0, space)));
        fields.set_text(ReadControl::Size, std::string(both.substr(space + 1)));
        const platform::Status read_status = workbench::read_dialog_read(read_state, fields, *link, *log);
        ASSERT_FALSE(read_status.ok()) << range;
        EXPECT_TRUE(workbench::is_past_the_end(read_status.failure())) << read_status.failure().reason;
        const platform::Status save_status =
            workbench::read_dialog_read_and_save(read_state, fields, record, this, *link, *log);
        ASSERT_FALSE(save_status.ok()) << range;
        EXPECT_TRUE(workbench::is_past_the_end(save_status.failure()));
    }
    EXPECT_EQ(card.commands().size(), 1u);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(chooser.requests.size(), 0u);
    EXPECT_EQ(dir.read("kept.cfg"), "old");
    EXPECT_EQ(read_state.address, 32);
    EXPECT_EQ(read_state.size, 16);
}

TEST_F(CardMemory, StatusOnlyReplyStopsTheReadButAdvances) {
    card.expect(hex("00 B0 00 00 10"), hex("6B 00"));
    read("0", "40");
    EXPECT_EQ(text(), "!!! Error While Reading...\r\nPelmira:> Card is ready\r\n");
    EXPECT_EQ(fields.text(ReadControl::Address), "16");
    EXPECT_EQ(card.commands().size(), 1u);
}

TEST_F(CardMemory, TextFormatStopsAtZeroAndKeepsTheLineOpen) {
    card.expect(hex("00 B0 00 00 10"), with_status(text_bytes(std::string("Hello\0xxxxxxxxxx", 16))));
    card.expect(hex("00 B0 00 10 04"), with_status(text_bytes("Wrld")));
    read_state.text_format = 1;
    read("0", "20");
    EXPECT_EQ(text(), "HelloWrldPelmira:> Card is ready\r\n");
}

TEST_F(CardMemory, ReadAndSaveDumpsOnlyGoodChunks) {
    card.set_responder(testsupport::memory_card_reply);
    workbench::read_dialog_open(read_state, fields, record, this);
    fields.set_text(ReadControl::Size, "40");
    chooser.answers = {dir.file("dump.cfg")};
    EXPECT_TRUE(workbench::read_dialog_read_and_save(read_state, fields, record, this, *link, *log).ok());
    Bytes expected;
    for (int chunk : {16, 16, 8})
        for (int i = 0; i < chunk; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(text_bytes(dir.read("dump.cfg")), expected);
    EXPECT_EQ(chooser.requests.at(0).title, "Dumping card content in a file");
    EXPECT_EQ(chooser.requests.at(0).proposed_name, "Smart");
    EXPECT_EQ(chooser.requests.at(0).filters.at(0).description, "Cfg files  (*.cfg)");

    // Second chunk refused: the file holds the first sixteen bytes.
    card.set_responder(nullptr);
    card.expect(hex("00 B0 00 00 10"), testsupport::memory_card_reply(hex("00 B0 00 00 10")));
    card.expect(hex("00 B0 00 10 10"), hex("6A 82"));
    workbench::read_dialog_open(read_state, fields, record, this);
    chooser.answers = {dir.file("dump.cfg")};
    EXPECT_TRUE(workbench::read_dialog_read_and_save(read_state, fields, record, this, *link, *log).ok());
    EXPECT_EQ(text_bytes(dir.read("dump.cfg")), Bytes(expected.begin(), expected.begin() + 16));

    // An empty range still makes an empty file and prints only the banner.
    log->line_store_reset();
    fields.set_text(ReadControl::Size, "0");
    chooser.answers = {dir.file("empty.cfg")};
    EXPECT_TRUE(workbench::read_dialog_read_and_save(read_state, fields, record, this, *link, *log).ok());
    EXPECT_EQ(dir.read("empty.cfg"), "");
    EXPECT_EQ(text(), "Pelmira:> Card is ready\r\n");
}

TEST_F(CardMemory, ReopeningKeepsSizeAndTextFormatButNotAddress) {
    card.set_responder(testsupport::memory_card_reply);
    read_state.text_format = 1;
    read("100", "8");
    EXPECT_EQ(read_state.size, 8);
    wbtest::FakeFields reopened;
    workbench::read_dialog_open(read_state, reopened, record, this);
    EXPECT_EQ(reopened.text(ReadControl::Address), "0");
    EXPECT_EQ(reopened.text(ReadControl::Size), "8");
    EXPECT_TRUE(reopened.checked(ReadControl::TextFormat));
    // A field without a number keeps the previous value.
    reopened.set_text(ReadControl::Size, "many");
    EXPECT_TRUE(workbench::read_dialog_read(read_state, reopened, *link, *log).ok());
    EXPECT_EQ(read_state.size, 8);
}

class CardWrite : public CardMemory {
protected:
    std::string source(std::size_t size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
        return dir.write("source.bin", bytes);
    }
    void write(const char* address, const std::string& path) {
        workbench::write_dialog_open(write_state, fields, record, this);
        fields.set_text(WriteControl::Address, address);
        chooser.answers = {path};
        ASSERT_TRUE(workbench::write_dialog_write(write_state, fields, record, this, *link, *log).ok());
    }
};

TEST_F(CardWrite, WritesInChunksOfThirtyTwo) {
    card.set_responder([](const Bytes&) { return hex("90 00"); });
    write("256", source(70));
    auto commands = card.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 5), hex("00 D0 01 00 20"));
    EXPECT_EQ(Bytes(commands[1].begin(), commands[1].begin() + 5), hex("00 D0 01 20 20"));
    EXPECT_EQ(Bytes(commands[2].begin(), commands[2].begin() + 5), hex("00 D0 01 40 06"));
    EXPECT_EQ(commands[2].size(), 11u);
    EXPECT_EQ(commands[2][5], 'A' + 64 % 26);
    EXPECT_EQ(text(),
              "Adr=0256, 32 bytes written 90 00\r\nAdr=0288, 32 bytes written 90 00\r\n"
              "Adr=0320, 06 bytes written 90 00\r\n70 bytes written\r\nPelmira:> Card is ready\r\n");
    EXPECT_EQ(fields.text(WriteControl::Address), "326");
    EXPECT_EQ(chooser.requests.at(0).title, "Loading a File");
    EXPECT_EQ(chooser.requests.at(0).proposed_name, "");
    EXPECT_EQ(chooser.requests.at(0).filters.size(), 6u);
}

// Only chunks the card confirmed count as written; the address still moves past the failed one.
TEST_F(CardWrite, FailedChunkIsNotCountedAsWritten) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    card.set_responder([calls](const Bytes&) { return ++*calls == 2 ? hex("65 81") : hex("90 00"); });
    write("0", source(70));
    EXPECT_EQ(card.commands().size(), 2u);
    EXPECT_EQ(text(),
              "Adr=0000, 32 bytes written 90 00\r\n!!! Error While writting ...\r\n32 bytes written\r\n"
              "Pelmira:> Card is ready\r\n");
    EXPECT_EQ(fields.text(WriteControl::Address), "64");
}

TEST_F(CardWrite, EmptyFileAndRefusedLink) {
    write("5", dir.write("empty.bin", ""));
    EXPECT_EQ(text(), "0 bytes written\r\nPelmira:> Card is ready\r\n");
    EXPECT_TRUE(card.commands().empty());

    log->line_store_reset();
    link->close();
    write("65526", source(10));
    EXPECT_EQ(text(), "!!! Error While writting ...\r\n0 bytes written\r\nPelmira:> Card is ready\r\n");
    EXPECT_EQ(fields.text(WriteControl::Address), "0");  // 65526 + 10 wraps
}

// A file that would run past the end of card memory is refused before anything is sent:
// the address would wrap round and overwrite the start.
TEST_F(CardWrite, FilePastTheEndIsRefusedBeforeSending) {
    card.set_responder([](const Bytes&) { return hex("90 00"); });
    struct Case {
        const char* address;
        std::size_t size;
    };
    for (const Case c : {Case{"1", 65536}, Case{"0", 1 << 20}, Case{"65535", 2}}) {
        workbench::write_dialog_open(write_state, fields, record, this);
        fields.set_text(WriteControl::Address, c.address);
        chooser.answers = {source(c.size)};
        const platform::Status status = workbench::write_dialog_write(write_state, fields, record, this, *link, *log);
        ASSERT_FALSE(status.ok()) << c.address;
        EXPECT_TRUE(workbench::is_past_the_end(status.failure())) << status.failure().reason;
        EXPECT_EQ(fields.text(WriteControl::Address), c.address);
    }
    EXPECT_TRUE(card.commands().empty());
    EXPECT_EQ(text(), "");
    write("65535", source(1));  // the last byte is still in reach
    EXPECT_EQ(card.commands().size(), 1u);
}

// With a control, a cancel ends the loop before the next chunk; the lines are those of a
// shorter run, and only confirmed chunks count.
TEST_F(CardWrite, CancelEndsTheLoopAfterTheChunkInFlight) {
    workbench::TransferControl control(100, workbench::kWriteChunk);
    auto calls = std::make_shared<std::atomic<int>>(0);
    card.set_responder([calls, &control](const Bytes&) {
        if (++*calls == 2) control.cancel();
        return hex("90 00");
    });
    const std::string bytes(100, 'x');
    const workbench::WriteOutcome outcome = workbench::write_memory(
        *link, *log, 10, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 100), &control);
    EXPECT_EQ(card.commands().size(), 2u);
    EXPECT_EQ(outcome.written, 64);
    EXPECT_EQ(outcome.next_address, 74);
    EXPECT_EQ(text(),
              "Adr=0010, 32 bytes written 90 00\r\nAdr=0042, 32 bytes written 90 00\r\n64 bytes written\r\n"
              "Pelmira:> Card is ready\r\n");
    const workbench::TransferProgress progress = control.progress();
    EXPECT_EQ(progress.chunks_done, 2);
    EXPECT_EQ(progress.chunks_total, 4);
    EXPECT_EQ(progress.bytes_done, 64);
    EXPECT_EQ(progress.bytes_total, 100);

    // READ the same way; a control cancelled before the start sends nothing.
    log->line_store_reset();
    workbench::TransferControl cancelled(40, workbench::kReadChunk);
    cancelled.cancel();
    workbench::read_memory(*link, *log, 0, 40, false, nullptr, &cancelled);
    EXPECT_EQ(card.commands().size(), 2u);
    EXPECT_EQ(text(), "Pelmira:> Card is ready\r\n");
}

TEST_F(CardWrite, CancelOrUnreadableFileStopsSilently) {
    workbench::write_dialog_open(write_state, fields, record, this);
    // A folder opens for reading on POSIX and claims a length near the top of a long.
    chooser.answers = {std::nullopt, dir.file("missing.bin"), dir.file("")};
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(workbench::write_dialog_write(write_state, fields, record, this, *link, *log).ok());
    EXPECT_EQ(text(), "");
}

TEST_F(CardMemory, CommandBuildersRefuseBuffersTooSmall) {
    std::array<std::uint8_t, 10> small{};
    EXPECT_EQ(workbench::read_binary(*link, small, 16, 0), -1);
    EXPECT_EQ(workbench::write_binary(*link, small, 16, 0), -1);
    EXPECT_TRUE(card.commands().empty());
}

}  // namespace
