/*
 * Tests script::read_line on its own, then script::run_script from a script file through to the
 * console text and the commands that reach a fake card. The ScriptRun fixture writes each script
 * to one temporary file, runs it over a link that is already up, and hands back only the text of
 * that run, which most tests compare whole with what framed() builds. The card's list of received
 * commands is the second thing checked, as a line can be shown without being sent. Console text
 * and card commands pile up within a test, so a loop that compares commands resets the card first.
 */
#include "script/script_runner.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using script::LineRead;
using script::ScriptEnd;
using testsupport::Bytes;
using testsupport::hex;

struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // "!" and what fitted mark a line refused as too long
};

TEST(ReadLine, DropsOnlyARealLineEnd) {
    // The array in read_all has 8 places, so 7 characters fit beside the closing NUL. Seven x with
    // LF or CR LF after them come back whole, as a line end takes no room. A CR with no LF behind
    // it belongs to the line, which makes it an eighth character and gets the line refused.
    const LineCase cases[] = {
        {"LF", "ab\ncd\n", {"ab", "cd"}},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"last line without a line end", "ab\n00 A4 0", {"ab", "00 A4 0"}},
        {"lone CR kept", "ab\r", {"ab\r"}},
        {"CR inside kept", "a\rb\n", {"a\rb"}},
        {"blank lines", "\n\r\n\n", {"", "", ""}},
        {"nothing", "", {}},
        {"fits exactly", std::string(7, 'x') + "\n", {std::string(7, 'x')}},
        {"fits exactly with CR LF", std::string(7, 'x') + "\r\n", {std::string(7, 'x')}},
        {"too long, refused whole", std::string(8, 'x') + "\nok\n", {"!" + std::string(7, 'x'), "ok"}},
        {"too long last line", std::string(20, 'y'), {"!" + std::string(7, 'y')}},
        {"CR beyond the room, no LF", std::string(7, 'x') + "\r", {"!" + std::string(7, 'x')}},
        {"CR beyond the room, more follows", std::string(7, 'x') + "\rz\n", {"!" + std::string(7, 'x')}},
    };
    // Both sources split lines alike: a C stream (the prompt, step answers) and a
    // stream buffer (script files).
    auto read_all = [](auto& source) {
        std::array<char, 8> text;
        std::vector<std::string> lines;
        // Starts at a length no case has, so a blank line cannot pass on a leftover zero.
        std::size_t length = 99;
        for (LineRead read; (read = script::read_line(source, text, length)) != LineRead::End;) {
            // A refused line still yields what fitted: 20 y come back as 7, and the other 13 are
            // dropped rather than returned as further lines.
            lines.push_back((read == LineRead::TooLong ? "!" : "") + std::string(text.data(), length));
            // Holds for refused lines too: at length 7 the NUL is in the last place, text[7].
            EXPECT_EQ(text[length], '\0');
        }
        return lines;
    };
    for (const auto& c : cases) {
        nrtest::ScriptedInput input(c.input);
        std::FILE* file = input.get();
        EXPECT_EQ(read_all(file), c.lines) << c.name << ", C stream";
        std::stringbuf buffer(c.input);
        EXPECT_EQ(read_all(buffer), c.lines) << c.name << ", stream buffer";
    }
    std::array<char, 8> text;
    std::size_t length = 0;
    // A null C stream counts as one already at its end.
    EXPECT_EQ(script::read_line(nullptr, text, length), LineRead::End);
}

// Scripts against a link that is Ready over the fake card (a plain memory card).
class ScriptRun : public nrtest::ReadyLink {
protected:
    testsupport::TemporaryFolder folder{"netreader"};
    // Length of the console text just before the latest run; cutting there leaves out what earlier
    // runs printed.
    std::size_t mark = 0;

    // The input is what the user types at the step prompts. The way the run ended is checked here,
    // so callers need to look only at the returned text.
    std::string run(std::string_view script, const char* mode = "", std::string input = "",
                    ScriptEnd expected_end = ScriptEnd::Finished) {
        std::string path = folder.write("script.txt", script);
        nrtest::ScriptedInput console_input(std::move(input));
        mark = out.text().size();
        script::ScriptResult result = script::run_script(out.console(), *link, console_input.get(), mode, path.c_str());
        EXPECT_EQ(result.end, expected_end);
        return out.text().substr(mark);
    }

    // Each line of the body brings its own CR LF in front and none behind, so an empty body means
    // that no script line showed anything. The summary of checks comes after the end line and has
    // to be added by the caller.
    std::string framed(const std::string& body) {
        return "\r\nLoading script " + (folder.path() / "script.txt").string() + " ...OK \r\n" + body +
               "\r\n\r\nEnd of script\r\n";
    }
};

struct ScriptCase {
    const char* name;
    std::string script;
    std::string output;
    // Commands the card must have received, in order; empty means that nothing was sent.
    std::vector<Bytes> sent;
};

TEST_F(ScriptRun, LineKinds) {
    // "Select" holds the hex digits e, e and c: the pair goes out as EE and the odd c is dropped,
    // just as a lone 0 sends nothing. A wait takes the number at the start of what follows its
    // word, so 5ms gives 5, while "soon" or a number beyond an int gives 0. Dumps have 16 bytes to
    // a row, so the 17th byte, 0C, starts a second row indented by two spaces.
    const ScriptCase cases[] = {
        {"comment", "//Select applet\n", "", {}},
        {"bare word sends its digits", "Select\n", "\r\n> EE \r\n< 90 00 ", {hex("EE")}},
        {"command", "00 B0 00 00 02\n", "\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 ", {hex("00B0000002")}},
        {"CR LF line", "00 B0 00 00 01\r\n", "\r\n> 00 B0 00 00 01 \r\n< 00 90 00 ", {hex("00B0000001")}},
        {"last line keeps all it holds", "00 A4 04 00", "\r\n> 00 A4 04 00 \r\n< 90 00 ", {hex("00A40400")}},
        {"echo", "/\"Hello\n", "\r\n\"Hello", {}},
        {"wait", "/W 30\n", "\r\nWaiting 30 ms", {}},
        {"lower-case w skipped", "/w 30\n", "", {}},
        {"other directive skipped", "/X 00 A4\n", "", {}},
        {"wait without a number", "/W soon\n", "\r\nWaiting 0 ms", {}},
        {"wait without anything", "/W\n", "\r\nWaiting 0 ms", {}},
        {"negative wait shown as read", "/W -5\n", "\r\nWaiting -5 ms", {}},
        {"wait beyond an int", "/W 99999999999\n", "\r\nWaiting 0 ms", {}},
        {"wait with a unit after it", "/W 5ms\n", "\r\nWaiting 5 ms", {}},
        {"wait word of any length", "/Wait 5\n", "\r\nWaiting 5 ms", {}},
        {"no stale wait", "/W 20\n/W\n/W x\n", "\r\nWaiting 20 ms\r\nWaiting 0 ms\r\nWaiting 0 ms", {}},
        {"blank, short and digitless lines", "\n\r\n0\n/\nxyz\n", "", {}},
        {"17-byte command",
         "00 D6 00 00 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C\n",
         "\r\n> 00 D6 00 00 0C 01 02 03 04 05 06 07 08 09 0A 0B \r\n  0C \r\n< 90 00 ",
         {hex("00D600000C0102030405060708090A0B0C")}},
    };
    for (const auto& c : cases) {
        // Forgets the commands of the case before, so that commands() holds those of this case
        // alone.
        card.reset();
        EXPECT_EQ(run(c.script), framed(c.output)) << c.name;
        EXPECT_EQ(card.commands(), c.sent) << c.name;
    }
}

TEST_F(ScriptRun, EachCommandIsShownWhileTheCardWorksOnTheNext) {
    // The card answers the second command only once the first command's reply and the
    // second command's line are on the console (or the generous wait has passed).
    std::atomic<bool> shown_in_time{false};
    // The run waits for this reply, so holding it back stops the run at the moment when the
    // console must already be up to date.
    card.set_responder([&](const Bytes& command) {
        if (command == hex("00B0000001")) shown_in_time = out.wait_for("\r\n< 00 01 90 00 \r\n> 00 B0 00 00 01 \r\n");
        return testsupport::memory_card_reply(command);
    });
    EXPECT_EQ(run("00 B0 00 00 02\n00 B0 00 00 01\n"),
              framed("\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\n> 00 B0 00 00 01 \r\n< 00 90 00 "));
    // The final text would be the same if it all appeared late; this flag is what proves the
    // timing.
    EXPECT_TRUE(shown_in_time);
}

TEST_F(ScriptRun, ChecksHoldTheRepliesAndAreSummedUpAfterTheEnd) {
    // A reply stays available to several checks: 00 01 90 00 meets XX 01 * (any byte, 01, then any
    // rest) and also =* 90 00, which looks at the end alone. With the check on the first reply
    // that makes 3 passed. A passed check prints nothing in the body, while a failed one prints a
    // line in its place and the script goes on.
    const ScriptCase cases[] = {
        {"all pass",
         "00 A4 04 00\n/= 90 00\n00 B0 00 00 02\n/= XX 01 *\n/=* 90 00\n",
         "\r\n> 00 A4 04 00 \r\n< 90 00 \r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 ",
         {hex("00A40400"), hex("00B0000002")}},
        {"one fails",
         "00 B0 00 00 02\n/= 00 01 6A 82\n00 A4 04 00\n/= 90 00\n",
         "\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\nExpected 00 01 6A 82, got 00 01 90 00 (success)"
         "\r\n> 00 A4 04 00 \r\n< 90 00 ",
         {hex("00B0000002"), hex("00A40400")}},
        {"check without a command",
         "//first\n/= 90 00\n",
         "\r\nExpected 90 00, but no command came before the check",
         {}},
        {"unreadable pattern",
         "00 A4 04 00\n/= 9\n",
         "\r\n> 00 A4 04 00 \r\n< 90 00 \r\nBad check, not a reply pattern: /= 9",
         {hex("00A40400")}},
    };
    // One summary for each case, in the same order. A check with no command before it and one with
    // an unreadable pattern both count as failed rather than being left out.
    const char* summaries[] = {"Checks: 3 passed, 0 failed\r\n", "Checks: 1 passed, 1 failed\r\n",
                               "Checks: 0 passed, 1 failed\r\n", "Checks: 0 passed, 1 failed\r\n"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        card.reset();
        EXPECT_EQ(run(cases[i].script), framed(cases[i].output) + summaries[i]) << cases[i].name;
        EXPECT_EQ(card.commands(), cases[i].sent) << cases[i].name;
    }
}

TEST_F(ScriptRun, ChecksAfterAFailedExchangeFailWithoutSending) {
    // With the link stopped the first exchange fails. The second command is then neither shown nor
    // sent, yet the check after it is still reported, and even *, which any reply would meet,
    // fails.
    link->stop_card_link();
    std::string path = folder.write("script.txt", "00 A4 04 00\n/= 90 00\n00 B0 00 00 01\n/= *\n");
    mark = out.text().size();
    script::ScriptResult result = script::run_script(out.console(), *link, nullptr, "", path.c_str());
    EXPECT_EQ(out.text().substr(mark), framed("\r\n> 00 A4 04 00 \r\n\r\nReader busy...\r\n"
                                              "\r\nExpected 90 00, got no reply (the exchange failed)"
                                              "\r\nExpected *, got no reply (the exchange failed)") +
                                           "Checks: 0 passed, 2 failed\r\n");
    EXPECT_TRUE(result.exchange_failed);
    ASSERT_EQ(result.checks.records().size(), 2u);
    EXPECT_EQ(result.checks.records()[1].line, 4u);
    EXPECT_TRUE(card.commands().empty());
}

// oskaro carries out the shared lines its card link can, and says why it cannot the others.
TEST_F(ScriptRun, LinesBeyondChecksAndThoseOskaroRefuses) {
    const std::string at = (folder.path() / "script.txt").string() + ":";
    EXPECT_EQ(run("00 B0 00 00 02\n/sw 9X 00 | 61 XX\n/= * {two:2}\n00 B0 00 00 {two}\n/time < 60000 ms\n"
                  "00 B0 ${X}\n/card remove\n/reset\n/atr 3B *\n/other line\n/include missing.txt\n"),
              framed("\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\n> 00 B0 00 00 90 00 \r\n< 90 00 " +
                     std::string("\r\n") + at + "6: ${NAME} is read by cardscript only\r\n" + at +
                     "7: /card lines are sent by cardscript --control only\r\n" + at +
                     "8: /reset: this link cannot reset the card\r\nExpected ATR 3B *, got no ATR (the reset failed)"
                     "\r\n" +
                     at + "11 -> missing.txt: cannot open") +
                  "Checks: 3 passed, 5 failed\r\n");
}

TEST_F(ScriptRun, WaitPausesTheGivenTime) {
    auto begun = std::chrono::steady_clock::now();
    run("/W 250\n");
    // Only the lower bound is tested, as a busy machine may stretch the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 250ms);
}

TEST_F(ScriptRun, LongLinesAndRepliesShowWhole) {
    // With the two characters in front of it the line has 2047 characters, the most a script line
    // may have.
    std::string words(2045, 'q');  // no hex digit: echoed, never sent
    std::string reply = run("/\"" + words + "\n00 B0 00 00 00\n");
    EXPECT_NE(reply.find("\r\n\"" + words + "\r\n> "), std::string::npos);
    auto at = reply.find("< ");
    auto end = reply.find("\r\n\r\nEnd of script");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string dump = reply.substr(at + 2, end - at - 2);
    // 256 data bytes and 2 status bytes take 3 characters each, 774 in all. They fill 17 rows, and
    // the 16 breaks between rows take 4 characters each (CR, LF, two spaces), which makes 838.
    EXPECT_EQ(dump.size(), 258u * 3 + 16 * 4);
    EXPECT_EQ(nrtest::count_of(dump, "\r\n  "), 16u);
    EXPECT_EQ(dump.substr(dump.size() - 16), "FE FF \r\n  90 00 ");
}

TEST_F(ScriptRun, LongestCommandIsDumpedWhole) {
    std::string line;
    for (int i = 0; i < 1023; ++i) line += "AB";
    // The odd digit brings the line to its full length but has no partner, so it is dropped and
    // 1023 bytes are sent.
    line += "A";  // 2047 characters
    std::string shown = run(line + "\n", "");
    EXPECT_EQ(nrtest::count_of(shown, "AB "), 1023u);
    EXPECT_EQ(card.commands().size(), 1u);
    EXPECT_EQ(card.commands()[0].size(), 1023u);
}

TEST_F(ScriptRun, LineTooLongIsSkippedNotCut) {
    // One character too many, and all hex digits: a line cut to 2047 would go out as a command of
    // 1023 bytes and show up in commands().
    std::string line(2048, 'a');
    std::string shown = run(line + "\n00 A4 04 00\n");
    EXPECT_EQ(shown, framed("\r\nScript line too long, skipped\r\n\r\n> 00 A4 04 00 \r\n< 90 00 "));
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00A40400")});
}

TEST_F(ScriptRun, CheckLineTooLongIsAFailedCheckWithItsLine) {
    // Grows from 8 characters in steps of 3, so it stops at 2048, the first length that is
    // refused.
    std::string check = "/= 90 00";
    while (check.size() <= 2047) check += " XX";
    for (const char* before : {"00 A4 04 00\n", ""}) {
        SCOPED_TRACE(before[0] ? "after a command" : "first line");
        std::string shown = run(std::string(before) + check + "\n00 A4 04 00\n/= 90 00\n");
        EXPECT_NE(shown.find("\r\nBad check, line too long (more than 2047 characters): /= 90 00 XX XX XX XX XX XX XX "
                             "XX XX XX XX ...\r\n> 00 A4 04 00 \r\n< 90 00 "),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("Checks: 1 passed, 1 failed"), std::string::npos) << shown;
        // Other long lines are just skipped; a check treated that way would be missing from the
        // totals.
        EXPECT_EQ(shown.find("skipped"), std::string::npos) << shown;
    }
}

TEST_F(ScriptRun, StepModeWaitsForALineBeforeEachCommand) {
    // The comment line takes no answer. Each command uses up one line of input whatever it says:
    // the blank one for the first command, "anything" for the second.
    std::string shown = run("//c\n00 A4 04 00\n00 B0 00 00 01\n", "s", "\nanything\n");
    EXPECT_EQ(shown, framed("\r\n> 00 A4 04 00  PRESS RETURN< 90 00 \r\n> 00 B0 00 00 01  PRESS RETURN< 00 90 00 "));
    EXPECT_EQ(card.commands().size(), 2u);
}

TEST_F(ScriptRun, StepModeOnlyWithALowerCaseS) {
    for (const char* mode : {"S", "x", "", "step"}) {
        std::string shown = run("00 A4 04 00\n", mode, "\n");
        // The first character alone decides, so "step" turns the mode on as well.
        bool step = mode[0] == 's';
        EXPECT_EQ(shown.find("PRESS RETURN") != std::string::npos, step) << mode;
    }
}

TEST_F(ScriptRun, EndOfInputDuringAStepWaitStopsTheScript) {
    // One Return for two commands: the second is shown with its prompt, finds the input at its end
    // and is not sent. The closing text is still printed, so it is the result that tells this run
    // from a finished one.
    std::string shown = run("00 A4 04 00\n00 B0 00 00 01\n", "s", "\n", ScriptEnd::InputEnded);
    EXPECT_EQ(shown, framed("\r\n> 00 A4 04 00  PRESS RETURN< 90 00 \r\n> 00 B0 00 00 01  PRESS RETURN"));
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00A40400")});
}

TEST_F(ScriptRun, BusyReaderEndsTheScript) {
    link->stop_card_link();
    // The first refused exchange ends the run before the second command is shown, and the end
    // still reads Finished, the default that run() expects.
    std::string shown = run("00 A4 04 00\n00 B0 00 00 01\n");
    EXPECT_EQ(shown, framed("\r\n> 00 A4 04 00 \r\n\r\nReader busy...\r\n"));
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ScriptRun, MissingFile) {
    mark = out.text().size();
    // A file that cannot be opened also counts as Finished; the message tells the difference, and
    // no "End of script" follows it.
    EXPECT_EQ(script::run_script(out.console(), *link, nullptr, "", "no/such/file.txt").end, ScriptEnd::Finished);
    EXPECT_EQ(out.text().substr(mark), "\r\nLoading script no/such/file.txt ...\r\nFile not found");

    // Some systems let a folder be opened for reading like a file, so it gets a case of its own
    // and must give the same message.
    const std::string name = folder.path().string();
    mark = out.text().size();
    EXPECT_EQ(script::run_script(out.console(), *link, nullptr, "", name.c_str()).end, ScriptEnd::Finished);
    EXPECT_EQ(out.text().substr(mark), "\r\nLoading script " + name + " ...\r\nFile not found");
}

}  // namespace
