#include "support.h"
#include "workbench/core/command.h"

namespace {

using testsupport::Bytes;
using testsupport::hex;
using Control = workbench::CommandControl;

TEST(CommandReports, EchoAndReplyFormats) {
    EXPECT_EQ(workbench::command_echo(hex("00 A4")), "Sending 00 A4 ");
    EXPECT_EQ(workbench::command_reply_report(hex("90 00"), 0), "Received\r\n90 00 \r\nReader Status: 0\r\n\r\n");

    Bytes sixteen(16, 0x41);
    std::string row = "";
    for (int i = 0; i < 16; ++i) row += "41 ";
    // A reply of exactly 16 bytes leaves an empty line before the status line.
    EXPECT_EQ(workbench::command_reply_report(sixteen, 0), "Received\r\n" + row + "\r\n\r\nReader Status: 0\r\n\r\n");
    Bytes seventeen(17, 0x41);
    EXPECT_EQ(workbench::command_reply_report(seventeen, 0x1ABCD),
              "Received\r\n" + row + "\r\n41 \r\nReader Status: ABCD\r\n\r\n");
}

class CommandDialog : public wbtest::LinkedFixture {
protected:
    workbench::CommandDialogState state;
    wbtest::FakeFields fields;
    wbtest::FakeChooser chooser;
    workbench::ChooserRecord record{&chooser};
    testsupport::TemporaryFolder dir{"wbcore"};

    void SetUp() override {
        LinkedFixture::SetUp();
        workbench::command_dialog_open(state, fields, record, this);
    }
};

TEST_F(CommandDialog, OpensWithInitialState) {
    EXPECT_EQ(fields.text(Control::Comment), "Select Applet ZIDUZ");
    EXPECT_EQ(fields.text(Control::Data), "00 A4 04 00 05 4A 54 45 53 54");
    EXPECT_EQ(fields.text(Control::Count), "0");
    EXPECT_EQ(record.owner(), this);
    ASSERT_EQ(record.filters().size(), 2u);
    EXPECT_EQ(record.filters()[0].description, "Text files  (*.TXT)");
}

TEST_F(CommandDialog, SendsInitialDataAndReports) {
    card.expect(hex("00 A4 04 00 05 4A 54 45 53 54"), hex("90 00"));
    EXPECT_TRUE(workbench::command_dialog_send(state, fields, *link, *log).ok());
    EXPECT_EQ(state.count, 10);
    EXPECT_EQ(fields.text(Control::Count), "10");
    EXPECT_EQ(text(),
              "\r\nSending 00 A4 04 00 05 4A 54 45 53 54 \r\nReceived\r\n90 00 \r\nReader Status: 0\r\n\r\n"
              "Pelmira:> Card is ready\r\n");
    EXPECT_TRUE(card.failures().empty());
}

TEST_F(CommandDialog, BadPairSendsAndPrintsNothingButKeepsTheTexts) {
    fields.set_text(Control::Comment, "try");
    fields.set_text(Control::Data, "00 ZZ");
    EXPECT_EQ(wbtest::failure_reason(workbench::command_dialog_send(state, fields, *link, *log)),
              workbench::kNothingSent);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(state.data, "00 ZZ");
    EXPECT_EQ(state.comment, "try");
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(CommandDialog, EmptyDataAndClosedLinkReportBusy) {
    fields.set_text(Control::Data, "   ");
    EXPECT_EQ(wbtest::failure_reason(workbench::command_dialog_send(state, fields, *link, *log)),
              workbench::kReaderBusy);
    EXPECT_EQ(text(), "\r\nSending \r\nReader is busy, try later...\r\n");
    EXPECT_EQ(state.count, 0);

    log->line_store_reset();
    link->close();
    fields.set_text(Control::Data, "00 B0 00 00 10");
    EXPECT_EQ(wbtest::failure_reason(workbench::command_dialog_send(state, fields, *link, *log)),
              workbench::kReaderBusy);
    EXPECT_EQ(text(), "\r\nSending 00 B0 00 00 10 \r\nReader is busy, try later...\r\n");
    EXPECT_EQ(state.count, 5);
}

TEST_F(CommandDialog, LongCommandIsSentWholeAndEchoed) {
    std::string data;
    for (int i = 0; i < 400; ++i) data += "5A ";
    fields.set_text(Control::Data, data);
    card.set_responder([](const Bytes&) { return hex("90 00"); });
    EXPECT_TRUE(workbench::command_dialog_send(state, fields, *link, *log).ok());
    // The field holds 1023 characters: 341 pairs.
    ASSERT_EQ(card.commands().size(), 1u);
    EXPECT_EQ(card.commands()[0], Bytes(341, 0x5A));
    EXPECT_EQ(state.count, 341);
    auto lines = log->lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 14), "Sending 5A 5A ");
    EXPECT_EQ(lines[1].size(), 120u);
    EXPECT_EQ(lines[2], "Received");
    EXPECT_EQ(workbench::command_echo(Bytes(400, 0x5A)).size(), 8u + 1200u);
}

TEST_F(CommandDialog, NewClearsFieldsOnly) {
    workbench::command_dialog_new(fields);
    EXPECT_EQ(fields.text(Control::Comment), "");
    EXPECT_EQ(fields.text(Control::Data), "");
    EXPECT_EQ(fields.text(Control::Count), "0");
    wbtest::FakeFields reopened;
    workbench::command_dialog_open(state, reopened, record, this);
    EXPECT_EQ(reopened.text(Control::Comment), "Select Applet ZIDUZ");
}

TEST_F(CommandDialog, SaveThenReadRestoresFieldsExactly) {
    struct Texts {
        std::string comment, data;
    };
    const std::vector<Texts> cases = {
        {"Select Applet ZIDUZ", "00 A4 04 00 05 4A 54 45 53 54"}, {"", "00 B0 00 00 10"}, {"no data", ""}, {"", ""},
        {std::string(1023, 'c'), std::string(1023, 'd')},
    };
    const std::string path = dir.file("pdu.txt");
    for (const auto& texts : cases) {
        fields.set_text(Control::Comment, texts.comment);
        fields.set_text(Control::Data, texts.data);
        chooser.answers = {path, path};
        ASSERT_TRUE(workbench::command_dialog_save(state, fields, record, this).ok());
        fields.set_text(Control::Comment, "junk");
        fields.set_text(Control::Data, "junk");
        ASSERT_TRUE(workbench::command_dialog_read(state, fields, record, this).ok());
        EXPECT_EQ(fields.text(Control::Comment), texts.comment);
        EXPECT_EQ(fields.text(Control::Data), texts.data);
        EXPECT_EQ(state.comment, texts.comment);
        EXPECT_EQ(state.data, texts.data);
    }
    EXPECT_EQ(dir.read("pdu.txt"), "//" + std::string(1023, 'c') + "\r\n" + std::string(1023, 'd') + "\r\n");
    // The proposed name is the last chosen one, and the titles are the dialog's.
    ASSERT_GE(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].proposed_name, "pdu.txt");
    EXPECT_EQ(chooser.requests[0].title, "Write Apdu File");
    EXPECT_TRUE(chooser.requests[0].confirm_overwrite);
    EXPECT_EQ(chooser.requests[1].proposed_name, path);
    EXPECT_EQ(chooser.requests[1].title, "Read Apdu File");
    EXPECT_EQ(chooser.requests[1].mode, workbench::ChooserMode::Open);
    EXPECT_EQ(chooser.requests[1].default_extension, "txt");
}

TEST_F(CommandDialog, CancelledChooserChangesNothing) {
    chooser.answers = {std::nullopt};
    EXPECT_FALSE(workbench::command_dialog_read(state, fields, record, this).ok());
    EXPECT_EQ(state.comment, "Select Applet ZIDUZ");
    EXPECT_EQ(state.pdu_file_name.text, "pdu.txt");
    // Neither a missing file nor a folder (which POSIX would open) empties the texts.
    chooser.answers = {dir.file("missing/none.txt"), dir.file("")};
    EXPECT_FALSE(workbench::command_dialog_read(state, fields, record, this).ok());
    EXPECT_FALSE(workbench::command_dialog_read(state, fields, record, this).ok());
    EXPECT_EQ(fields.text(Control::Comment), "Select Applet ZIDUZ");
    EXPECT_EQ(state.data, "00 A4 04 00 05 4A 54 45 53 54");
}

struct PduCase {
    const char* name;
    std::string file;
    std::string comment;
    std::string data;
};

class PduRead : public ::testing::TestWithParam<PduCase> {};

TEST_P(PduRead, TakesCommentAndData) {
    testsupport::TemporaryFolder dir{"wbcore"};
    auto contents = workbench::pdu_read(dir.write("p.txt", GetParam().file));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->comment, GetParam().comment);
    EXPECT_EQ(contents->data, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PduRead,
    ::testing::Values(PduCase{"SlashesAlone", "//\r\n00 A4\r\n", "", "00 A4"},
                      PduCase{"TwoCharacters", "ab\r\n00\r\n", "", "00"},
                      PduCase{"FirstTwoDropped", "xyTest\r\n00\r\n", "Test", "00"},
                      PduCase{"LfLineEnds", "//c\n00 A4\n", "c", "00 A4"},
                      PduCase{"LastLineWithoutEndKeepsAll", "//c\r\n00 A4 04", "c", "00 A4 04"},
                      PduCase{"LoneCrIsNoLineEnd", "//c\r\n00 A4\r", "c", "00 A4\r"},
                      PduCase{"NulEndsTheText", std::string("//ab\0cd\r\n00\0 A4\r\n", 17), "ab", "00"},
                      PduCase{"NulInTheFirstTwo", std::string("/\0abc\r\n00\r\n", 11), "", "00"},
                      PduCase{"MissingDataLine", "//only\r\n", "only", ""}, PduCase{"EmptyFile", "", "", ""},
                      PduCase{"LongLinesAreCut", "//" + std::string(2000, 'c') + "\r\n" + std::string(1500, 'd'),
                              std::string(1023, 'c'), std::string(1023, 'd')}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
