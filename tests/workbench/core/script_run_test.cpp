/*
 * Runs card scripts against a scripted fake card and checks what is printed, what the card
 * received and how the run ended. The fixture writes a script to a temporary file, clears the log,
 * runs the script and returns the log text, which tests compare whole with an expected start, body
 * and ending. Time comes from a clock that the test or the script's own waits move, so the printed
 * durations are exact. The later tests start runs that go on beside the test, so they use bounded
 * waits before looking at results that the run is still producing.
 */
#include "support.h"
#include "workbench/core/command.h"
#include "workbench/core/debug_options.h"
#include "workbench/core/script_run.h"
#include "workbench/core/workbench.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::hex;

// GoogleTest builds a new fixture for each test, so options, clock time and card records changed
// by one test do not reach the next.
class ScriptRunner : public wbtest::LinkedFixture {
protected:
    std::shared_ptr<wbtest::FakeClock> clock = std::make_shared<wbtest::FakeClock>();
    std::shared_ptr<workbench::DebugOptions> options = std::make_shared<workbench::DebugOptions>();
    testsupport::TemporaryFolder dir{"wbcore"};

    // Built anew on each call from the current members, so a test may replace the clock before it
    // calls run().
    workbench::ScriptContext context() { return {log, link, options, clock}; }
    std::string run(const std::string& script) {
        // The file name is fixed because loading() repeats it in the expected text.
        std::string path = dir.write("s.txt", script);
        // Leaves only this run's output in the log. The card's record of commands is not cleared,
        // so it adds up over several runs in one test.
        log->line_store_reset();
        exit_code = workbench::script_runner(context(), path);
        return text();
    }
    std::string loading() const { return "\r\nLoading script " + dir.file("s.txt") + " ...\r\n"; }
    // The end of a run; a script with checks has their summary after "End of script".
    static std::string ending(int ms, const std::string& checks = "") {
        // The checks text goes in directly before "Time:", so a caller that passes one must end it
        // with its own line break.
        return "\r\n\r\nEnd of script\r\n" + checks + "Time: " + std::to_string(ms) +
               " ms\r\n\r\nPelmira:> Card is ready\r\n";
    }
    std::uint32_t exit_code = 1;
};

TEST_F(ScriptRunner, ReportsCommentCommandReplyAndTime) {
    card.expect(hex("00 A4 04 00 05 4A 54 45 53 54"), hex("90 00"));
    // Echoed bytes each carry a trailing space, also the last in a row, so the expected text has a
    // space before the line break. The fake card does not move the clock here, hence 0 ms.
    EXPECT_EQ(
        run("//select\n00 A4 04 00 05 4A 54 45 53 54\n"),
        loading() + "//select\r\nSending\r\n00 A4 04 00 05 4A 54 45 53 54 \r\nReceived\r\n90 00 \r\n" + ending(0));
    EXPECT_EQ(exit_code, workbench::kScriptCompleted);
    EXPECT_TRUE(card.failures().empty());
}

TEST_F(ScriptRunner, CommentsOffAndShortLinesSendNothing) {
    options->display_comments = 0;
    // The one-letter line is too short for a command and is passed over without a message, just
    // like the empty line.
    EXPECT_EQ(run("// one\r\n//two\r\n\r\nx\r\n"), loading() + ending(0));
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ScriptRunner, MissingFileIsReported) {
    // A folder is no script either, though POSIX would open it.
    for (const std::string& path : {dir.file("none.txt"), dir.file("")}) {
        // script_runner() is called directly here, so the log has to be cleared by hand; otherwise
        // the second path's text would follow the first's.
        log->line_store_reset();
        EXPECT_EQ(workbench::script_runner(context(), path), workbench::kScriptNotFound);
        EXPECT_EQ(text(), "\r\nLoading script " + path + " ...\r\nFile not found\r\n\r\nPelmira:> Card is ready\r\n");
    }
}

TEST_F(ScriptRunner, LastLineWithoutLineEndKeepsItsLastCharacter) {
    card.set_responder(testsupport::memory_card_reply);
    // The second line ends at the end of the file. Cutting its last character as if it were a line
    // end would turn 3F 00 into 3F 0.
    run("00 B0 00 00 10\r\n00 A4 04 00 02 3F 00");
    ASSERT_EQ(card.commands().size(), 2u);
    EXPECT_EQ(card.commands()[0], hex("00 B0 00 00 10"));
    EXPECT_EQ(card.commands()[1], hex("00 A4 04 00 02 3F 00"));
}

TEST_F(ScriptRunner, BadLinesAreSkippedAndBusyReaderEndsTheRun) {
    card.set_responder(testsupport::memory_card_reply);
    // An unknown slash line and a line with bad hex digits come first, to show that the run goes
    // on to the good command after them.
    run("/X 00\n00 ZZ\n00 A4 04 00 02 3F 00\n");
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00 A4 04 00 02 3F 00")});

    link->close();
    // Only the first command is echoed and refused. The second gets no "Sending" block, because a
    // failed exchange stops further commands.
    EXPECT_EQ(run("00 A4 04 00 02 3F 00\n00 B0 00 00 10\n"),
              loading() + "Sending\r\n00 A4 04 00 02 3F 00 \r\n\r\nReader is busy, try later...\r\n" + ending(0));
    // The one command is still that of the first run, so nothing reached the card after the link
    // was closed.
    EXPECT_EQ(card.commands().size(), 1u);
}

TEST_F(ScriptRunner, LongCommandIsSentWholeAndEchoedInRows) {
    std::string line;
    for (int i = 0; i < 500; ++i) line += "3C ";
    card.set_responder([](const Bytes&) { return hex("90 00"); });
    run(line + "\n");
    ASSERT_EQ(card.commands().size(), 1u);
    EXPECT_EQ(card.commands()[0], Bytes(500, 0x3C));
    auto lines = log->lines();
    auto sending = std::find(lines.begin(), lines.end(), "Sending");
    // Must be an assertion that stops the test, since the lines below dereference this iterator
    // and step on from it.
    ASSERT_NE(sending, lines.end());
    std::string row;
    for (int i = 0; i < 32; ++i) row += "3C ";
    // 500 bytes make 15 full rows of 32, which is 480 bytes, and a last row of 20.
    for (int r = 1; r <= 15; ++r) EXPECT_EQ(*(sending + r), row);
    // Each byte takes three characters, two digits and a space, so 20 bytes are the first 60
    // characters of a full row.
    EXPECT_EQ(*(sending + 16), row.substr(0, 20 * 3));
    EXPECT_EQ(*(sending + 17), "Received");
}

TEST(ScriptReport, BreaksAfterEvery32Bytes) {
    std::string row;
    for (int i = 0; i < 32; ++i) row += "11 ";
    // No bytes give the heading alone. Exactly 32 bytes must not leave an empty row behind, and
    // the 33rd byte opens a new row.
    EXPECT_EQ(workbench::script_report("Sending", {}), "Sending\r\n");
    EXPECT_EQ(workbench::script_report("Sending", Bytes(32, 0x11)), "Sending\r\n" + row + "\r\n");
    EXPECT_EQ(workbench::script_report("Received", Bytes(33, 0x11)), "Received\r\n" + row + "\r\n11 \r\n");
}

TEST_F(ScriptRunner, WaitsUseTheClockAndNeverKeepAStaleValue) {
    // The unreadable number shows as 0 and not as the 250 of the line before. The negative one is
    // printed as written but adds nothing to the time.
    EXPECT_EQ(run("/W 250\n/W nothing\n/W -1\n/W 0\n"),
              loading() + "Waiting 250 ms\r\nWaiting 0 ms\r\nWaiting -1 ms\r\nWaiting 0 ms\r\n" + ending(250));
    // Only the 250 ms wait reaches the clock; waits of 0 or less do not call sleep_for at all.
    EXPECT_EQ(clock->sleeps, 1);
}

TEST_F(ScriptRunner, ChecksHoldTheRepliesAndAreSummedUpAfterTheEnd) {
    card.set_responder(testsupport::memory_card_reply);
    // The fake card answers this two-byte read with 00 01 90 00, the reply which the patterns
    // below are held against.
    const std::string pdus = "Sending\r\n00 B0 00 00 02 \r\nReceived\r\n00 01 90 00 \r\n";
    // The shown text is what stands between the loading line and the ending. A check that passes
    // prints nothing there and appears only in the summary. A skipped command line also discards
    // the earlier reply, so a check after it cannot pass on an old answer.
    struct Case {
        const char* name;
        std::string script;
        std::string shown;
        const char* summary;
    } cases[] = {
        {"all pass", "00 B0 00 00 02\n/= 00 01 90 00\n/= * 90 00\n/=XX XX *\n", pdus, "Checks: 3 passed, 0 failed"},
        {"one fails", "00 B0 00 00 02\n/= 90 00\n/= 00 01 90 00\n",
         pdus + "Expected 90 00, got 00 01 90 00 (success)\r\n", "Checks: 1 passed, 1 failed"},
        {"check without a command", "/= 90 00\n", "Expected 90 00, but no command came before the check\r\n",
         "Checks: 0 passed, 1 failed"},
        {"check after a skipped command line", "00 B0 00 00 02\n00 ZZ\n/= 00 01 90 00\n",
         pdus + "Expected 00 01 90 00, but no command came before the check\r\n", "Checks: 0 passed, 1 failed"},
        {"unreadable pattern", "00 B0 00 00 02\n/= 9X 00\n", pdus + "Bad check, not a reply pattern: /= 9X 00\r\n",
         "Checks: 0 passed, 1 failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.script), loading() + c.shown + ending(0, std::string(c.summary) + "\r\n")) << c.name;
    }
}

// The workbench carries out the shared lines its link can, and says why it cannot the others.
TEST_F(ScriptRunner, LinesBeyondChecksAndThoseTheWorkbenchRefuses) {
    card.set_responder(testsupport::memory_card_reply);
    const std::string at = dir.file("s.txt") + ":";
    // The four passes are the first /sw, both /= lines and the 60000 ms limit. The seven failures
    // are the second /sw, the 0 ms limit and the five refused lines, 9 to 13. The pattern {two:2}
    // stores the last two reply bytes, 90 00, so the command with {two} goes out as 00 B0 00 00 90
    // 00.
    EXPECT_EQ(run("00 B0 00 00 02\n/sw 9X 00 | 61 XX\n/sw 6X XX\n/= 00 01 90 00 | 90 00\n/= * {two:2}\n"
                  "00 B0 00 00 {two}\n/time < 60000 ms\n/time < 0 ms\n/reset\n/include other.txt\n/card remove\n"
                  "00 ${X}\n/auto-get-response maybe\n"),
              loading() + "Sending\r\n00 B0 00 00 02 \r\nReceived\r\n00 01 90 00 \r\n" +
                  "Expected SW 6X XX, got 00 01 90 00 (success)\r\n" +
                  "Sending\r\n00 B0 00 00 90 00 \r\nReceived\r\n90 00 \r\n" +
                  "Bad check, not a time limit such as \"< 50 ms\": < 0 ms\r\n" + at +
                  "9: /reset: the workbench's card link has no reset\r\n" + at +
                  "10: /include lines are read by cardscript and oskaro only\r\n" + at +
                  "11: /card lines are sent by cardscript --control only\r\n" + at +
                  "12: ${NAME} is read by cardscript only\r\n" + at + "13: /auto-get-response takes on or off\r\n" +
                  ending(0, "Checks: 4 passed, 7 failed\r\n"));
}

TEST_F(ScriptRunner, ChecksAfterAFailedExchangeFailWithoutSending) {
    link->close();
    // After the refused exchange the second command is neither sent nor echoed, but both checks
    // are still counted. Even the pattern * fails, because it needs a reply to match.
    EXPECT_EQ(run("00 A4 04 00\n/= 90 00\n00 B0 00 00 01\n/= *\n"),
              loading() + "Sending\r\n00 A4 04 00 \r\n\r\nReader is busy, try later...\r\n" +
                  "Expected 90 00, got no reply (the exchange failed)\r\n" +
                  "Expected *, got no reply (the exchange failed)\r\n" + ending(0, "Checks: 0 passed, 2 failed\r\n"));
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ScriptRunner, DisplayPdusOffHidesOnlyTheSendingAndReceivedBlocks) {
    card.set_responder(testsupport::memory_card_reply);
    // Hiding the blocks does not stop the exchange: the command still reaches the card and a
    // failed check still prints the reply it got.
    options->display_pdus = 0;
    EXPECT_EQ(run("//read\n00 B0 00 00 02\n/= 90 00\n/W 5\n"),
              loading() + "//read\r\nExpected 90 00, got 00 01 90 00 (success)\r\nWaiting 5 ms\r\n" +
                  ending(5, "Checks: 0 passed, 1 failed\r\n"));
    EXPECT_EQ(card.commands().size(), 1u);
}

TEST_F(ScriptRunner, TraceTimesEachExchangeOnTheClockAndNamesItsStatusAndInstruction) {
    // Moving the clock inside the responder places the 7 ms within the exchange, where the trace
    // measures it. Two exchanges add up to the 14 ms in the ending.
    card.set_responder([this](const Bytes& command) {
        clock->advance(7ms);
        // The five-byte command is the read; the longer select gets 6A 82, so both a success and
        // an error status are named.
        return command.size() == 5 ? testsupport::memory_card_reply(command) : hex("6A 82");
    });
    for (int pdus : {1, 0}) {
        options->trace = 1;
        options->display_pdus = pdus;
        std::string shown = run("00 B0 00 00 01\n00 A4 04 00 02 3F 01\n");
        std::string expected = pdus ? "Sending\r\n00 B0 00 00 01 \r\nReceived\r\n00 90 00 \r\n" : "";
        expected += "Trace: 7 ms, 90 00 success [READ BINARY]\r\n";
        if (pdus) expected += "Sending\r\n00 A4 04 00 02 3F 01 \r\nReceived\r\n6A 82 \r\n";
        expected += "Trace: 7 ms, 6A 82 file or application not found [SELECT]\r\n";
        EXPECT_EQ(shown, loading() + expected + ending(14)) << pdus;
    }
    options->trace = 0;
    EXPECT_EQ(run("00 B0 00 00 01\n").find("Trace"), std::string::npos);
}

TEST_F(ScriptRunner, CommandDialogSendsAreTracedToo) {
    card.set_responder([this](const Bytes&) {
        clock->advance(3ms);
        return hex("90 00");
    });
    const Bytes command = hex("00 A4 04 00 02 3F 00");
    // Built once, before the loop switches tracing on, so the send must look at the options as
    // they are at that moment and not at an earlier copy.
    const workbench::TraceContext trace{*options, *clock};
    for (int on : {0, 1}) {
        options->trace = on;
        log->line_store_reset();
        workbench::send_command(*link, *log, command, &trace);
        EXPECT_EQ(text().find("Reader Status: 0\r\n\r\nTrace: 3 ms, 90 00 success [SELECT]\r\n") != std::string::npos,
                  on == 1)
            << text();
    }
    // With the link closed the responder is not called and the clock stands still, so the trace
    // shows 0 ms and no reply, ahead of the busy message.
    link->close();
    options->trace = 1;
    log->line_store_reset();
    workbench::send_command(*link, *log, command, &trace);
    EXPECT_NE(text().find("Trace: 0 ms, no reply [SELECT]\r\nReader is busy, try later...\r\n"), std::string::npos)
        << text();
}

TEST_F(ScriptRunner, ElapsedTimeIsMonotonicAcrossTheHourAndBeyondIt) {
    // Starts 100 ms before a full hour, so the 200 ms wait crosses it. A time worked out from
    // minutes and seconds alone would jump back there.
    clock = std::make_shared<wbtest::FakeClock>(3599900ms);
    EXPECT_EQ(run("/W 200\n"), loading() + "Waiting 200 ms\r\n" + ending(200));
    // Longer than an hour, so the hour must stay in the result: 3600500 and not 500.
    EXPECT_EQ(run("/W 3600500\n"), loading() + "Waiting 3600500 ms\r\n" + ending(3600500));
}

TEST(StripLineEnd, DropsOnlyARealLineEnd) {
    EXPECT_EQ(workbench::strip_line_end("00 A4\r\n"), "00 A4");
    EXPECT_EQ(workbench::strip_line_end("00 A4\n"), "00 A4");
    EXPECT_EQ(workbench::strip_line_end("00 A4"), "00 A4");
    // A carriage return counts as part of a line end only when a newline follows it; alone it is
    // kept.
    EXPECT_EQ(workbench::strip_line_end("00 A4\r"), "00 A4\r");
}

TEST_F(ScriptRunner, DialogExecRunsTheNameInTheField) {
    wbtest::FakeFields fields;
    wbtest::FakeChooser chooser;
    workbench::ChooserRecord record(&chooser);
    workbench::ScriptDialogState state;
    // Opening comes first, as it puts the default name into the field; browse and exec then work
    // on the same state and fields.
    workbench::script_dialog_open(state, fields, record, this);
    EXPECT_EQ(fields.text(workbench::ScriptControl::FileName), "script.txt");

    std::string chosen = dir.write("chosen.txt", "//chosen\n");
    chooser.answers = {chosen};
    EXPECT_TRUE(workbench::script_dialog_browse(state, fields, record, this).ok());
    EXPECT_EQ(fields.text(workbench::ScriptControl::FileName), chosen);
    EXPECT_EQ(chooser.requests.at(0).title, "Read Script File");
    EXPECT_EQ(chooser.requests.at(0).proposed_name, "script.txt");

    std::string typed = dir.write("typed.txt", "//typed\n");
    // Typing after browsing makes the field differ from the chosen path, so exec has to read the
    // field and store that name in the state.
    fields.set_text(workbench::ScriptControl::FileName, typed);
    auto run = workbench::script_dialog_exec(state, fields, context());
    // The run goes on beside the test, so the exit code and the log are looked at only after it
    // has ended.
    ASSERT_TRUE(run->wait_for_end(10s));
    EXPECT_EQ(run->exit_code(), workbench::kScriptCompleted);
    EXPECT_EQ(state.script_file_name.text, typed);
    EXPECT_NE(text().find("//typed\r\n"), std::string::npos);
    EXPECT_EQ(text().find("//chosen"), std::string::npos);
}

TEST(DebugDialog, TraceWaitsForOkOthersApplyAtOnce) {
    using Debug = workbench::DebugControl;
    workbench::DebugOptions options;
    workbench::DebugDialogScratch scratch;
    wbtest::FakeFields fields;
    workbench::debug_dialog_open(options, scratch, fields);
    EXPECT_FALSE(fields.checked(Debug::Trace));
    EXPECT_TRUE(fields.checked(Debug::DisplayPdus));
    EXPECT_TRUE(fields.checked(Debug::DisplayComments));

    // Clicks, then CANCEL (nothing more is called).
    fields.set_checked(Debug::DisplayComments, false);
    // Changing a box in the fake fields notifies nobody, so the test reports each click itself,
    // after setting the box.
    workbench::debug_dialog_clicked(options, scratch, fields, Debug::DisplayComments);
    fields.set_checked(Debug::Trace, true);
    workbench::debug_dialog_clicked(options, scratch, fields, Debug::Trace);
    EXPECT_EQ(options.display_comments, 0);
    // The trace click is held in the scratch until debug_dialog_ok() copies it to the options.
    EXPECT_EQ(options.trace, 0);

    workbench::debug_dialog_open(options, scratch, fields);
    fields.set_checked(Debug::Trace, true);
    workbench::debug_dialog_clicked(options, scratch, fields, Debug::Trace);
    workbench::debug_dialog_ok(options, scratch);
    EXPECT_EQ(options.trace, 1);
    // Still off from the first round, although that one was cancelled: the comments box takes
    // effect on the click itself.
    EXPECT_EQ(options.display_comments, 0);
}

// A clock whose sleep holds the run until the test lets it go.
class GateClock : public workbench::Clock {
public:
    std::chrono::milliseconds now() override { return 0ms; }
    // Ignores the duration. It announces that the run has arrived, then blocks until open() is
    // called; if that has already happened, it returns at once, since the gate does not close
    // again.
    void sleep_for(std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        sleeping_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns false after 10 seconds, so a run that never gets to its wait fails the test and does
    // not hang it.
    bool wait_sleeping() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return sleeping_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Serves both directions, the run's arrival and the opening of the gate, so each waiter tests
    // its own flag under the mutex.
    std::condition_variable changed_;
    bool sleeping_ = false;
    bool open_ = false;
};

// The card reader window closes while a run is going: the run keeps what it uses alive,
// its prints are dropped and its next exchange is refused.
TEST(ScriptLifetime, RunOutlivesTheWindowThatStartedIt) {
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    card.set_responder(testsupport::memory_card_reply);
    testsupport::TemporaryFolder dir{"wbcore"};
    // The /W line stands between the commands so that the window closes at a known point: after
    // the first exchange and before the second.
    std::string path = dir.write("s.txt", "00 A4 04 00 02 3F 00\n/W 10\n00 B0 00 00 10\n00 B0 00 10 10\n");
    auto gate = std::make_shared<GateClock>();
    // Declared outside the block so that the handle outlasts the log, link and view references
    // dropped at its end.
    std::shared_ptr<workbench::ScriptRun> run;
    {
        auto log = std::make_shared<workbench::LineStore>();
        auto view = std::make_unique<wbtest::CountingView>();
        log->set_reader_view(view.get());
        auto link = std::make_shared<workbench::ReaderLink>(log, card.endpoint());
        link->supervisor_step();
        ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
        run = workbench::start_script({log, link, std::make_shared<workbench::DebugOptions>(), gate}, path);
        // Once the run is in its sleep, the first command has been dealt with and nothing is being
        // sent while the link closes.
        ASSERT_TRUE(gate->wait_sleeping());
        // The window goes: link closed, view cleared and destroyed, our references dropped.
        link->close();
        // The log was given a plain pointer, so it has to be cleared before the view is destroyed.
        log->set_reader_view(nullptr);
        view.reset();
    }
    gate->open();
    ASSERT_TRUE(run->wait_for_end(10s));
    // A refused exchange is not an error of the run: it still ends as completed, with only the
    // first command at the card.
    EXPECT_EQ(run->exit_code(), workbench::kScriptCompleted);
    EXPECT_EQ(card.commands(), std::vector<Bytes>{hex("00 A4 04 00 02 3F 00")});
}

}  // namespace

namespace {

// Polls up to 1000 times with 10 ms between, so about ten seconds at least before it gives up. It
// counts occurrences in the whole log, so callers that do not clear the log raise the count with
// each run.
bool wait_for_text(const workbench::LineStore& log, const std::string& text, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        std::string joined = log.joined_text();
        std::size_t found = 0;
        for (std::size_t at = joined.find(text); at != std::string::npos; at = joined.find(text, at + 1)) ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The wiring quorvik runs: the workbench's own link-up handler, driven by the window's ticks.
TEST(StartupScript, RunsAtEachLinkUpAlsoAfterTheWindowClosedAndReopened) {
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    card.set_responder(testsupport::memory_card_reply);
    testsupport::TemporaryFolder dir{"wbcore"};
    workbench::WorkbenchSettings settings;
    settings.emulator = card.endpoint();
    settings.startup_script = dir.write("simuscript.txt", "00 A4 04 00 02 3F 00\n");
    workbench::Workbench wb(settings);
    wbtest::CountingView view;
    wb.log->set_reader_view(&view);

    // A single tick brings the link to Ready, and that link-up starts the script.
    wb.link->tick();
    ASSERT_EQ(wb.link->state(), workbench::ReaderLinkState::Ready);
    ASSERT_TRUE(wait_for_text(*wb.log, "End of script", 1));
    // The drop is only requested here; the ticks that follow carry it out and bring the link up
    // again, which starts the second run.
    wb.link->post_drop_request();
    for (int tick = 0; tick < 3; ++tick) wb.link->tick();
    ASSERT_EQ(wb.link->state(), workbench::ReaderLinkState::Ready);
    ASSERT_TRUE(wait_for_text(*wb.log, "End of script", 2));
    // "Time:" is printed after "End of script", so this waits for the rest of the ending before
    // the link is closed.
    ASSERT_TRUE(wait_for_text(*wb.log, "Time:", 2));

    wb.link->close();  // the card reader window closes, and a new one ticks
    wb.link->tick();
    ASSERT_EQ(wb.link->state(), workbench::ReaderLinkState::Ready);
    ASSERT_TRUE(wait_for_text(*wb.log, "End of script", 3));
    EXPECT_TRUE(card.wait_commands(3));
    EXPECT_EQ(card.commands(), std::vector<Bytes>(3, hex("00 A4 04 00 02 3F 00")));
    // Lets the third run print its ending before the link closes and the view is taken away.
    ASSERT_TRUE(wait_for_text(*wb.log, "Time:", 3));
    wb.link->close();
    // The view is declared after the workbench and so is destroyed before it; without this the log
    // would keep a pointer to a dead view.
    wb.log->set_reader_view(nullptr);
}

}  // namespace
