#include "netreader/prompt.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::Bytes;
using testsupport::hex;

class Prompt : public nrtest::ReadyLink {
protected:
    testsupport::TemporaryFolder folder{"netreader"};

    // Runs the prompt over the typed text to its end; returns what it printed.
    std::string type(std::string typed) {
        nrtest::ScriptedInput input(std::move(typed));
        // Leaves out text printed earlier on this console, so the result starts at this run's
        // opening prompt.
        std::size_t mark = out.text().size();
        netreader::run_prompt(out.console(), *link, input.get());
        return out.text().substr(mark);
    }
};

struct PromptCase {
    const char* name;
    std::string typed;
    std::string shown;  // after the opening "\n\nReader>"
    std::vector<Bytes> sent;
};

TEST_F(Prompt, Commands) {
    // In these cases each line read is followed by one more prompt, and so is the end of the
    // input. A line that is no command is searched for pairs of hex digits: Read gives EA, and its
    // d has no partner and is dropped. The explicit length 11 keeps the NUL and what follows it in
    // the typed string.
    const PromptCase cases[] = {
        {"APDU", "00a4 0400\nexit\n", "Tx: 00 A4 04 00 \nRx: 90 00 \nReader>\nReader>", {hex("00A40400")}},
        {"Read is no command", "Read\nexit\n", "Tx: EA \nRx: 90 00 \nReader>\nReader>", {hex("EA")}},
        {"exit with more words, the rest unread", "exit now please\n00a4\n", "\nReader>", {}},
        {"reset and an empty line", "reset\n\nexit\n", "\nReader>\nReader>\nReader>", {}},
        {"no digit pair", "xyz 1\nexit\n", "\nReader>\nReader>", {}},
        {"a tab is no delimiter", "exit\t\n", "\nReader>\nReader>", {}},
        {"a NUL ends the words", std::string("exit\0 00a4\n", 11), "\nReader>", {}},
        {"CR LF typed", "00a4 0400\r\nexit\r\n", "Tx: 00 A4 04 00 \nRx: 90 00 \nReader>\nReader>", {hex("00A40400")}},
        {"read alone", "read\nexit\n", "\r\nLoading script  ...\r\nFile not found\nReader>\nReader>", {}},
        {"end of input acts as exit", "00a4 0400", "Tx: 00 A4 04 00 \nRx: 90 00 \nReader>\nReader>", {hex("00A40400")}},
        {"nothing typed at all", "", "\nReader>", {}},
    };
    for (const auto& c : cases) {
        card.reset();
        EXPECT_EQ(type(c.typed), "\n\nReader>" + c.shown) << c.name;
        EXPECT_EQ(card.commands(), c.sent) << c.name;
    }
}

TEST_F(Prompt, LongReplyShowsWhole) {
    std::string shown = type("00 B0 00 00 00\n");
    std::string rx = shown.substr(shown.find("\nRx: ") + 5);
    rx = rx.substr(0, rx.find("\nReader>"));
    // 256 data bytes and 90 00, each shown as two digits and a blank: 258 x 3 = 774 characters.
    EXPECT_EQ(rx.size(), 258u * 3);
    EXPECT_EQ(rx.substr(0, 9), "00 01 02 ");
    EXPECT_EQ(rx.substr(rx.size() - 12), "FE FF 90 00 ");
}

TEST_F(Prompt, LineOfMoreThan1023CharactersIsRefusedWhole) {
    // 1023 digits form 511 pairs of 0x11, and the odd last digit is not sent. The line of 1024
    // sends nothing at all.
    std::string longest(1023, '1');
    std::string shown = type(longest + "\n" + longest + "1\nexit\n");
    ASSERT_EQ(card.commands().size(), 1u);
    EXPECT_EQ(card.commands()[0], Bytes(511, 0x11));
    EXPECT_NE(shown.find("\nReader>\nLine too long (more than 1023 characters), ignored\nReader>\nReader>"),
              std::string::npos);
}

TEST_F(Prompt, BusyReaderShowsOnlyTheTxLine) {
    link->stop_card_link();
    EXPECT_EQ(type("00a40400\nexit\n"), "\n\nReader>Tx: 00 A4 04 00 \nReader>\nReader>");
}

TEST_F(Prompt, ReadRunsAScriptInStepModeOnlyWithLowerCaseS) {
    std::string path = folder.write("demo.txt", "00 A4 04 00\n");
    std::string loaded = "\r\nLoading script " + path + " ...OK \r\n";
    std::string end = "\r\n\r\nEnd of script\r\n\nReader>";
    EXPECT_EQ(type("read " + path + " s\n\nexit\n"),
              "\n\nReader>" + loaded + "\r\n> 00 A4 04 00  PRESS RETURN< 90 00 " + end + "\nReader>");
    EXPECT_EQ(type("read " + path + " S\nexit\n"),
              "\n\nReader>" + loaded + "\r\n> 00 A4 04 00 \r\n< 90 00 " + end + "\nReader>");
    // The step wait reads the next console line, so "exit" typed there is consumed by it.
    EXPECT_EQ(type("read " + path + " s\n"), "\n\nReader>" + loaded + "\r\n> 00 A4 04 00  PRESS RETURN" + end);
}

}  // namespace
