#include "support.h"
#include "workbench/core/card_memory.h"
#include "workbench/core/command.h"
#include "workbench/core/files.h"

#include <cstdio>

namespace {

using workbench::CommandControl;
using workbench::ReadControl;

struct ScanCase {
    std::string text;
    int result;
    unsigned value;
};

TEST(FieldScanf, ResultsAndDestination) {
    const ScanCase cases[] = {
        {"", -1, 7},
        {"   ", -1, 7},
        {"abc", 0, 7},
        {"12abc", 1, 12},
        {"  42", 1, 42},
        {"+5", 1, 5},
        {"-1", 1, 4294967295u},
        {"99999999999", 1, 4294967295u},
        {"65536", 1, 65536},
        {std::string(199, ' ') + "5", -1, 7},  // only the first 199 characters are read
        {std::string(198, ' ') + "56", 1, 5},
    };
    for (const auto& c : cases) {
        wbtest::FakeFields fields;
        fields.set_text(ReadControl::Address, c.text);
        unsigned value = 7;
        EXPECT_EQ(workbench::field_scanf(fields, ReadControl::Address, value), c.result) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// The form with a format gives what sscanf gives on the field's first 199 characters.
TEST(FieldScanf, WithAFormatActsAsSscanf) {
    const ScanCase cases[] = {
        {"", -1, 7},
        {"abc", 0, 7},
        {"12abc", 1, 12},
        {"  42", 1, 42},
        {std::string(199, ' ') + "5", -1, 7},
        {std::string(198, ' ') + "56", 1, 5},
    };
    for (const auto& c : cases) {
        wbtest::FakeFields fields;
        fields.set_text(ReadControl::Size, c.text);
        unsigned value = 7;
        EXPECT_EQ(workbench::field_scanf(fields, ReadControl::Size, "%u", &value), c.result) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
    wbtest::FakeFields fields;
    fields.set_text(ReadControl::Address, "-12 rest");
    int number = 0;
    EXPECT_EQ(workbench::field_scanf(fields, ReadControl::Address, "%d", &number), 1);
    EXPECT_EQ(number, -12);
}

TEST(FieldPrintf, ReplacesTheWholeTextAndReturnsItsLength) {
    wbtest::FakeFields fields;
    fields.set_text(CommandControl::Count, "old text");
    EXPECT_EQ(workbench::field_printf(fields, CommandControl::Count, "%d", 10), 2);
    EXPECT_EQ(fields.text(CommandControl::Count), "10");
    EXPECT_EQ(workbench::field_printf(fields, CommandControl::Count, "%s", ""), 0);
    EXPECT_EQ(fields.text(CommandControl::Count), "");
    std::string long_text(1023, 'q');
    EXPECT_EQ(workbench::field_printf(fields, CommandControl::Comment, "%s", long_text.c_str()), 1023);
    EXPECT_EQ(fields.text(CommandControl::Comment), long_text);
}

TEST(FileLength, KeepsThePosition) {
    testsupport::TemporaryFolder dir{"wbcore"};
    std::FILE* empty = std::fopen(dir.write("e", "").c_str(), "rb");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(workbench::file_length(empty), 0);
    std::fclose(empty);

    std::FILE* file = std::fopen(dir.write("f", "ab\r\ncd\r\n").c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::fgetc(file);
    EXPECT_EQ(workbench::file_length(file), 8);
    EXPECT_EQ(std::ftell(file), 1);
    std::fclose(file);
}

TEST(SaveFile, WritesTheWholeTextOrSaysWhyNot) {
    testsupport::TemporaryFolder dir{"wbcore"};
    const std::string text = std::string("line 1\nline \xC3\xA9\n") + std::string(1, '\0') + "end";
    EXPECT_TRUE(workbench::save_file(dir.write("log.txt", "older and longer text"), text).ok());
    EXPECT_EQ(dir.read("log.txt"), text);
    for (const std::string& bad : {dir.file(""), dir.file("missing/log.txt")}) {
        const platform::Status status = workbench::save_file(bad, text);
        ASSERT_FALSE(status.ok()) << bad;
        EXPECT_NE(status.failure().message().find(bad), std::string::npos);
    }
}

TEST(FilterLists, SizesAndPairs) {
    EXPECT_EQ(workbench::filter_list_size(workbench::kReadFilterList), 48u);
    EXPECT_EQ(workbench::filter_list_size(workbench::kWriteFilterList), 162u);
    auto text = workbench::parse_filter_list(workbench::kTextFilter);
    EXPECT_EQ(text,
              (std::vector<workbench::FileFilter>{{"Text files  (*.TXT)", "*.txt"}, {"All files   (*.*)", "*.*"}}));
    auto write = workbench::parse_filter_list(workbench::kWriteFilterList);
    ASSERT_EQ(write.size(), 6u);
    EXPECT_EQ(write.front(), (workbench::FileFilter{"All  files   (*.*)", "*.*"}));
    EXPECT_EQ(write.back(), (workbench::FileFilter{"applet files  (*.class)", "*.class"}));
}

TEST(ChooserRecord, EachDialogGetsItsOwnFiltersAndOwner) {
    wbtest::FakeChooser chooser;
    workbench::ChooserRecord record(&chooser);
    int command_dialog = 0;
    int write_dialog = 0;
    workbench::FileName name{"pdu.txt", 200};

    record.chooser_set_text_filter(&command_dialog);
    record.chooser_set_filter_list(&write_dialog, workbench::kWriteFilterList);
    chooser.answers = {"/tmp/a.bin"};
    EXPECT_EQ(record.chooser_open(&write_dialog, name, "Loading a File"), 1);
    record.chooser_set_text_filter(&command_dialog);
    chooser.answers = {std::nullopt};
    EXPECT_EQ(record.chooser_save(&command_dialog, name, "Write Apdu File"), 0);

    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].owner, &write_dialog);
    EXPECT_EQ(chooser.requests[0].filters.size(), 6u);
    EXPECT_TRUE(chooser.requests[0].prompt_create);
    EXPECT_EQ(chooser.requests[1].owner, &command_dialog);
    EXPECT_EQ(chooser.requests[1].filters.front().pattern, "*.txt");
    EXPECT_EQ(chooser.requests[1].proposed_name, "/tmp/a.bin");  // the last chosen name
    EXPECT_TRUE(chooser.requests[1].confirm_overwrite);
    EXPECT_EQ(chooser.requests[1].default_extension, "txt");
    EXPECT_EQ(chooser.requests[1].capacity, 200u);
    EXPECT_EQ(name.text, "/tmp/a.bin");  // a cancel keeps the name
}

TEST(ChooserRecord, PathThatDoesNotFitIsRefused) {
    wbtest::FakeChooser chooser;
    workbench::ChooserRecord record(&chooser);
    workbench::FileName name{"pdu.txt", 200};
    std::string too_long(200, 'p');
    too_long[0] = '/';
    chooser.answers = {too_long};
    EXPECT_EQ(record.chooser_open(nullptr, name, "Read Apdu File"), 0);
    EXPECT_EQ(name.text, "pdu.txt");

    workbench::ChooserRecord without_chooser;
    EXPECT_EQ(without_chooser.chooser_open(nullptr, name, "Read Apdu File"), 0);
    EXPECT_FALSE(record.chooser_set_filter_list(nullptr, std::string(300, 'x')));
    EXPECT_TRUE(record.filters().empty());
}

}  // namespace
