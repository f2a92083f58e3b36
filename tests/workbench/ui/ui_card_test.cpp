// The windows against the fake card emulator: Command dialog sends, scripts from the
// Script dialog, memory READ and WRITE, closing the card reader window during a run, and
// SIGUSR1 as the request to drop and rebuild the link.

#include "ui_test_support.h"

#include "tests/support/fake_card.h"
#include "workbench/core/workbench.h"
#include "workbench/ui/command_dialog.h"
#include "workbench/ui/debug_dialog.h"
#include "workbench/ui/logo_workspace.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/read_dialog.h"
#include "workbench/ui/reader_window.h"
#include "workbench/ui/script_dialog.h"
#include "workbench/ui/transfer_progress.h"
#include "workbench/ui/write_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace workbench::ui;
using testsupport::Bytes;
using testsupport::hex;
using workbench::CommandControl;
using workbench::DebugControl;
using workbench::ReadControl;
using workbench::ScriptControl;
using workbench::WriteControl;

namespace {

using uitest::click;
using uitest::set_text;
using uitest::text_of;

// Holds the card's answer to the command numbered `held` until released, within a bound so
// that nothing outlives a failed test.
class Gate {
public:
    explicit Gate(std::size_t held) : held_(held) {}
    void hold_or_pass() {
        std::unique_lock lock(mutex_);
        if (++count_ != held_) return;
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    }
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_;
    std::size_t count_ = 0;
    bool reached_ = false;
    bool released_ = false;
};

// Each test gets a new fake card and a new frame with its link Ready, presses the dialogs' buttons
// as a user would, and then compares the log, the dialog fields and what the card recorded.
// Scripts go through exec_script and run apart from the window thread, so the tests wait on the
// run or on the card before they check. What arrives through the event loop is polled with the
// QTRY macros, which keep events flowing meanwhile.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

class CardTest : public QObject {
    Q_OBJECT

private slots:
    // A check that fails here keeps the test itself from running, so the tests may take a Ready
    // link and an open card reader window for granted.
    void init() {
        QVERIFY(dir_.isValid());
        card_ = std::make_unique<testsupport::FakeCard>();
        QVERIFY(card_->start());
        card_->set_responder(testsupport::memory_card_reply);
        FrameOptions options;
        options.workbench.emulator = card_->endpoint();
        options.workbench.startup_script = path("simuscript.txt");  // absent: no start-up exchanges
        options.logo_path = path("smartlogo.bmp");
        frame_ = std::make_unique<MainWindow>(options);
        frame_->show();
        frame_->command(MenuCommand::CardReader);
        // Can only be reached after the CardReader command, since reader() is null until the
        // window exists.
        reader()->timer().setInterval(50);  // the one-second tick, faster
        QTRY_COMPARE_WITH_TIMEOUT(wb().link->state(), workbench::ReaderLinkState::Ready, 10000);
        // The start-up run prints on a thread of its own, ending like the link-up banner; its
        // lines must not fall among a test's.
        QTRY_VERIFY_WITH_TIMEOUT(occurrences(wb().log->joined_text(), "Card is ready") >= 2, 10000);
        // Made after the new frame, so the chooser of the previous test is replaced only when the
        // frame that used it is gone.
        chooser_ = std::make_unique<uitest::ScriptedChooser>();
        wb().chooser.set_chooser(chooser_.get());
    }
    // The frame goes first, while the card its link talks to is still there.
    void cleanup() {
        frame_.reset();
        card_.reset();
    }

    void command_dialog_sends_and_reports() {
        CommandDialog dialog(frame_->workbench(), reader());
        dialog.show();
        // Nothing is typed before the first SEND, so these ten bytes are what the dialog holds
        // when it opens.
        card_->expect(hex("00 A4 04 00 05 4A 54 45 53 54"), hex("90 00"));
        click(&dialog, CommandControl::Send);  // SEND: stays open
        QVERIFY(dialog.isVisible());
        // The count covers the whole command: five header bytes and five of data.
        QCOMPARE(text_of(&dialog, CommandControl::Count), QString("10"));
        const std::string report =
            "\r\nSending 00 A4 04 00 05 4A 54 45 53 54 \r\nReceived\r\n90 00 \r\nReader Status: 0\r\n\r\n"
            "Pelmira:> Card is ready\r\n";
        // The log must hold the report as soon as the click returns, while the view catches up
        // through the event loop and is polled below. The view's text has plain \n line ends.
        QVERIFY(wb().log->joined_text().find(report) != std::string::npos);
        QTRY_VERIFY(reader()->view()->toPlainText().endsWith(
            "Sending 00 A4 04 00 05 4A 54 45 53 54 \nReceived\n90 00 \nReader Status: 0\n\n"
            "Pelmira:> Card is ready\n"));

        // An error status from the card must not keep the dialog open after SEND AND QUIT.
        card_->expect(hex("00 A4 04 00 05"), hex("6A 82"));
        // Typed without spaces, the digits must still be read as the five bytes the card expects.
        set_text(&dialog, CommandControl::Data, "00A4040005");
        click(&dialog, CommandControl::SendAndQuit);  // SEND AND QUIT
        QVERIFY(!dialog.isVisible());
        // The workbench keeps the count after the dialog has closed.
        QCOMPARE(wb().command.count, 5);
        QVERIFY(card_->failures().empty());
        QCOMPARE(card_->steps_left(), std::size_t{0});
    }

    void command_dialog_reports_a_busy_reader() {
        // Close acts on the active window, so the card reader window is made active first.
        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().front());
        frame_->command(MenuCommand::Close);  // close the card reader window: exchanges are refused
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        CommandDialog dialog(frame_->workbench(), nullptr);
        dialog.show();
        click(&dialog, CommandControl::Send);
        // The count is filled in even though the exchange is refused and, as the next check shows,
        // nothing reaches the card.
        QCOMPARE(text_of(&dialog, CommandControl::Count), QString("10"));
        QCOMPARE(card_->commands().size(), std::size_t{0});
    }

    void script_run_shows_comments_only_while_display_comments_is_on() {
        const std::string script = path("select.txt");
        uitest::write_file(script, "//select\n00 B0 00 00 02\n");
        std::shared_ptr<workbench::ScriptRun> run = exec_script(script);
        QVERIFY(run && run->wait_for_end(std::chrono::seconds(10)));
        std::string log = wb().log->joined_text();
        // The data 00 01 is the start of the fake memory's counting pattern, followed by the
        // status 90 00.
        QVERIFY(log.find("\r\n//select\r\nSending\r\n00 B0 00 00 02 \r\nReceived\r\n00 01 90 00 \r\n") !=
                std::string::npos);

        {
            DebugDialog debug(frame_->workbench(), frame_.get());
            debug.show();
            // The box starts out ticked, so one click turns the comments off.
            click(&debug, DebugControl::DisplayComments);
            click(&debug, DebugControl::Ok);
        }
        QCOMPARE(wb().options->display_comments.load(), 0);
        run = exec_script(script);
        QVERIFY(run && run->wait_for_end(std::chrono::seconds(10)));
        log = wb().log->joined_text();
        // The log keeps both runs, so these are totals: two ends of script, but the comment only
        // from the first run.
        QCOMPARE(occurrences(log, "End of script"), 2);
        QCOMPARE(occurrences(log, "//select"), 1);
        // One command for each run; comment lines send nothing to the card.
        QCOMPARE(card_->commands().size(), std::size_t{2});
        QTRY_VERIFY(reader()->view()->toPlainText().endsWith("Pelmira:> Card is ready\n"));
    }

    void read_dumps_memory_and_read_and_save_fills_the_dump_file() {
        ReadDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        set_text(&dialog, ReadControl::Size, "40");
        click(&dialog, ReadControl::Read);
        // 40 bytes are read as 16 + 16 + 8, at addresses 00, 10 and 20 in hex.
        QCOMPARE(card_->commands(),
                 (std::vector<Bytes>{hex("00 B0 00 00 10"), hex("00 B0 00 10 10"), hex("00 B0 00 20 08")}));
        // The address field moves on past what was read, ready for the next block.
        QCOMPARE(text_of(&dialog, ReadControl::Address), QString("40"));
        const std::string log = wb().log->joined_text();
        QVERIFY(log.find("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................\r\n") != std::string::npos);
        // The fake card counts from 00 again in each reply, whatever the address, so the last row
        // of 8 bytes starts at 00 too.
        QVERIFY(log.find("00 01 02 03 04 05 06 07 ........\r\nPelmira:> Card is ready\r\n") != std::string::npos);

        const std::string dump = path("dump.bin");
        // The answer is queued before the click, because the file is asked for while the click is
        // being handled.
        chooser_->answers.push_back(dump);
        card_->reset();
        // The first read left the address at 40, so it is put back.
        set_text(&dialog, ReadControl::Address, "0");
        click(&dialog, ReadControl::ReadAndSave);
        std::string expected;
        // The file holds the data of the three replies end to end, without their status bytes;
        // each part counts up from 0 again.
        for (int chunk : {16, 16, 8}) {
            for (int k = 0; k < chunk; ++k) expected.push_back(static_cast<char>(k));
        }
        QCOMPARE(uitest::read_file(dump), expected);
        QCOMPARE(chooser_->requests.back().title, std::string("Dumping card content in a file"));

        // "Text Format" prints the bytes up to the first zero: here nothing before it.
        click(&dialog, ReadControl::TextFormat);
        QCOMPARE(wb().read.text_format, 1);
    }

    void write_sends_a_file_in_chunks_of_32() {
        std::string data;
        for (int k = 0; k < 70; ++k) data.push_back(static_cast<char>('A' + k % 26));
        const std::string source = path("source.bin");
        uitest::write_file(source, data);
        chooser_->answers.push_back(source);

        WriteDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        // The field is decimal: 256 is 01 00 in the command's two address bytes.
        set_text(&dialog, WriteControl::Address, "256");
        click(&dialog, WriteControl::Write);
        const std::vector<Bytes> commands = card_->commands();
        QCOMPARE(commands.size(), std::size_t{3});
        // 70 bytes go out as 32 + 32 + 6, so the length bytes are 20, 20 and 06 in hex and the
        // address grows by 20 hex each time.
        const Bytes heads[] = {hex("00 D0 01 00 20"), hex("00 D0 01 20 20"), hex("00 D0 01 40 06")};
        std::size_t offset = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            QCOMPARE(Bytes(commands[k].begin(), commands[k].begin() + 5), heads[k]);
            const std::string sent(commands[k].begin() + 5, commands[k].end());
            // The length byte of each header also says how much of the source to compare, so the
            // offset runs 0, 32, 64.
            QCOMPARE(sent, data.substr(offset, heads[k][4]));
            offset += heads[k][4];
        }
        // 256 + 70: the address ends just past the last byte written.
        QCOMPARE(text_of(&dialog, WriteControl::Address), QString("326"));
        QVERIFY(wb().log->joined_text().find("Adr=0256, 32 bytes written 90 00\r\nAdr=0288, 32 bytes written 90 00\r\n"
                                             "Adr=0320, 06 bytes written 90 00\r\n70 bytes written\r\n"
                                             "Pelmira:> Card is ready\r\n") != std::string::npos);
    }

    // A long WRITE runs off the window thread: its progress dialog appears, and Cancel stops
    // it after the chunk in flight (held here until the cancel has been given).
    void a_long_write_shows_its_progress_and_cancel_stops_it() {
        constexpr std::size_t kHeld = 40;
        auto gate = std::make_shared<Gate>(kHeld);
        card_->set_responder([gate](const Bytes&) {
            gate->hold_or_pass();
            return hex("90 00");
        });
        const std::string source = path("card.bin");
        uitest::write_file(source, std::string(65536, 'Z'));
        chooser_->answers.push_back(source);
        WriteDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        bool shown = false;
        int ticks_meanwhile = 0;
        QTimer ticking;
        connect(&ticking, &QTimer::timeout, this, [&ticks_meanwhile] { ++ticks_meanwhile; });
        ticking.start(10);
        uitest::drive_next_progress_dialog([&](QProgressDialog& progress) {
            shown = progress.objectName() == kProgressDialogName && progress.windowTitle() == "Write" &&
                    progress.maximum() == 65536 && progress.labelText().endsWith("of 65536 bytes");
            QVERIFY(gate->wait_reached());
            QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
            gate->release();
        });
        click(&dialog, WriteControl::Write);  // returns once the transfer has ended
        QVERIFY(dialog.transfer() == nullptr);
        QVERIFY(shown);
        QVERIFY(ticks_meanwhile > 0);  // the event loop ran meanwhile
        QCOMPARE(card_->commands().size(), kHeld);
        QCOMPARE(text_of(&dialog, WriteControl::Address), QString::number(kHeld * 32));
        QVERIFY(wb().log->joined_text().find("Adr=1248, 32 bytes written 90 00\r\n1280 bytes written\r\n"
                                             "Pelmira:> Card is ready\r\n") != std::string::npos);
    }

    // A card that stops answering: a few seconds after Cancel the chunk in flight is given
    // up, the link closed (and rebuilt by the card reader window), and the dialog free again.
    void a_cancelled_write_to_a_silent_card_gives_up_the_chunk() {
        auto gate = std::make_shared<Gate>(5);
        card_->set_responder([gate](const Bytes&) {
            gate->hold_or_pass();
            return hex("90 00");
        });
        const std::string source = path("card.bin");
        uitest::write_file(source, std::string(65536, 'Z'));
        chooser_->answers.push_back(source);
        WriteDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        uitest::drive_next_progress_dialog([&](QProgressDialog& progress) {
            QVERIFY(gate->wait_reached());
            QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
        });
        click(&dialog, WriteControl::Write);  // returns once the chunk has been given up
        gate->release();
        QVERIFY(dialog.transfer() == nullptr);
        QCOMPARE(card_->commands().size(), std::size_t{5});
        const std::string log = wb().log->joined_text();
        QVERIFY(log.find("!!! Error While writting ...\r\n128 bytes written\r\n") != std::string::npos);
        QTRY_COMPARE_WITH_TIMEOUT(card_->accepted_count(), std::size_t{2}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wb().link->state(), workbench::ReaderLinkState::Ready, 10000);
    }

    // A file that would run past the end of card memory is refused with a message; nothing
    // is sent and the log is as it was.
    void a_write_past_the_end_is_refused_with_a_message() {
        const std::string source = path("big.bin");
        uitest::write_file(source, std::string(1 << 20, 'Z'));
        chooser_->answers.push_back(source);
        WriteDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        const std::string before = wb().log->joined_text();
        QString message;
        uitest::drive_next_message_box([&message](QMessageBox& box) {
            message = box.text();
            box.accept();
        });
        click(&dialog, WriteControl::Write);
        QVERIFY2(message.startsWith("Nothing was sent: 1048576 bytes from address 0"), qPrintable(message));
        QCOMPARE(card_->commands().size(), std::size_t{0});
        QCOMPARE(wb().log->joined_text(), before);
        QCOMPARE(text_of(&dialog, WriteControl::Address), QString("0"));
    }

    // The status bar shows the link's state as the link itself reports it.
    void status_bar_shows_the_link_state() {
        auto* status = frame_->findChild<QLabel*>("linkStatus");
        QVERIFY(status != nullptr);
        QTRY_COMPARE(status->text(), QString("Card ready"));

        auto gate = std::make_shared<Gate>(1);
        card_->set_responder([gate](const Bytes& command) {
            gate->hold_or_pass();
            return testsupport::memory_card_reply(command);
        });
        const std::string file = path("one.txt");
        uitest::write_file(file, "00 B0 00 00 04\n");
        std::shared_ptr<workbench::ScriptRun> run = exec_script(file);
        QVERIFY(run && gate->wait_reached());
        QTRY_COMPARE(status->text(), QString("Busy"));
        gate->release();
        QVERIFY(run->wait_for_end(std::chrono::seconds(10)));
        QTRY_COMPARE(status->text(), QString("Card ready"));
        // Exchanges too short to be seen busy end in "Card ready" all the same.
        card_->set_responder(testsupport::memory_card_reply);
        uitest::write_file(file, "00 B0 00 00 04\n00 B0 00 00 04\n00 B0 00 00 04\n");
        run = exec_script(file);
        QVERIFY(run && run->wait_for_end(std::chrono::seconds(10)));
        QTRY_COMPARE(status->text(), QString("Card ready"));

        // The card goes away: the next probe finds it, and the bar says so at once.
        card_->drop_connections();
        QTRY_COMPARE(status->text(), QString("No card"));
        QTRY_COMPARE(status->text(), QString("Card ready"));  // rebuilt three ticks later

        frame_->command(MenuCommand::CloseAll);
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        QTRY_COMPARE(status->text(), QString("No card"));
    }

    void closing_the_card_reader_window_during_a_script_run() {
        card_->set_responder([](const Bytes& command) {
            // With 3000 commands at 2 ms or more each, the run needs at least 6 seconds, so it
            // cannot be over before the window is closed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return testsupport::memory_card_reply(command);
        });
        std::string script;
        for (int k = 0; k < 3000; ++k) script += "00 B0 00 00 04\n";
        const std::string file = path("long.txt");
        uitest::write_file(file, script);
        std::shared_ptr<workbench::ScriptRun> run = exec_script(file);
        QVERIFY(run);
        // Makes sure the run is well under way, so the close falls in the middle of it.
        QVERIFY(card_->wait_commands(5));

        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().front());
        frame_->command(MenuCommand::Close);
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        // The run must end by itself once the window is gone, not hang on a link that no longer
        // answers.
        QVERIFY(run->wait_for_end(std::chrono::seconds(10)));
        QCOMPARE(wb().link->state(), workbench::ReaderLinkState::Idle);
        // The run's last prints found no window: they are not in the log.
        QVERIFY(wb().log->joined_text().find("End of script") == std::string::npos);
        // The card has read everything the link carried once it sees the link closed; a
        // command sent just before the close may be counted only then.
        QTRY_COMPARE(card_->open_count(), std::size_t{0});
        QVERIFY(card_->commands().size() < 3000);
        QCOMPARE(card_->accepted_count(), std::size_t{1});  // and no link is made again
    }

    void quitting_during_a_script_run_ends_the_run() {
        card_->set_responder([](const Bytes& command) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return testsupport::memory_card_reply(command);
        });
        std::string script;
        for (int k = 0; k < 3000; ++k) script += "//comment\n00 B0 00 00 04\n";
        const std::string file = path("long.txt");
        uitest::write_file(file, script);
        std::shared_ptr<workbench::ScriptRun> run = exec_script(file);
        QVERIFY(run);
        QVERIFY(card_->wait_commands(5));
        // Quit only has to hide the frame here; the frame is destroyed in the next step, with the
        // run possibly still going.
        frame_->command(MenuCommand::Quit);
        QVERIFY(!frame_->isVisible());
        frame_.reset();  // the frame, its windows and everything only they held are gone
        // The test holds its own share of the run, so it can wait for it after the frame is gone.
        // wb() and reader() must not be called from here on, as they go through the frame.
        QVERIFY(run->wait_for_end(std::chrono::seconds(10)));
        QVERIFY(card_->commands().size() < 3000);
    }

    void sigusr1_drops_the_link_which_is_then_rebuilt() {
        // The one connection is the one init waited for.
        QCOMPARE(card_->accepted_count(), std::size_t{1});
        ::kill(::getpid(), SIGUSR1);
        // A second accepted connection proves the link was dropped and made anew. It is awaited
        // before Ready, because the old link may still show Ready just after the signal.
        QTRY_COMPARE_WITH_TIMEOUT(card_->accepted_count(), std::size_t{2}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wb().link->state(), workbench::ReaderLinkState::Ready, 10000);
        const std::string log = wb().log->joined_text();
        // One pair of lines comes from init and one from the rebuild.
        QCOMPARE(occurrences(log, "Connecting to Localhost:2020...\r\n"), 2);
        QCOMPARE(occurrences(log, "Connected to localhost:2020\r\n"), 2);

        // Without a card reader window the signal is taken and changes nothing.
        frame_->command(MenuCommand::CloseAll);
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        ::kill(::getpid(), SIGUSR1);
        // There is no change to poll for when nothing should happen, so a fixed time is given to
        // the signal.
        QTest::qWait(200);
        QCOMPARE(wb().link->state(), workbench::ReaderLinkState::Idle);
        QCOMPARE(card_->accepted_count(), std::size_t{2});
    }

    void sigusr1_during_slow_exchanges_takes_effect_after_the_one_in_progress() {
        card_->set_responder([](const Bytes& command) {
            // 20 commands at 200 ms make a run of at least 4 seconds, long enough for the signal
            // to fall inside it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return testsupport::memory_card_reply(command);
        });
        std::string script;
        for (int k = 0; k < 20; ++k) script += "00 B0 00 00 04\n";
        const std::string file = path("slow.txt");
        uitest::write_file(file, script);
        std::shared_ptr<workbench::ScriptRun> run = exec_script(file);
        QVERIFY(run);
        QVERIFY(card_->wait_commands(3));
        // Taken just before the signal as the base for the bound below; it may already be more
        // than 3.
        const std::size_t sent = card_->commands().size();

        ::kill(::getpid(), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(run->ended(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(card_->accepted_count(), std::size_t{2}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wb().link->state(), workbench::ReaderLinkState::Ready, 10000);
        // The link was rebuilt after the exchange in progress (another may start while the
        // signal travels through the event loop of a busy machine); a script thread held up
        // meanwhile may go on over the new link.
        const std::string log = wb().log->joined_text();
        const std::size_t first = log.find("Connecting to Localhost:2020...");
        // Searching from one past the first hit finds the line printed by the rebuild.
        const std::size_t rebuilt = log.find("Connecting to Localhost:2020...", first + 1);
        QVERIFY(rebuilt != std::string::npos);
        // Counts the replies logged before the rebuild. With 3 commands sent at the signal, up to
        // 5 are accepted; a drop that waited for the whole run would show 20.
        QVERIFY(occurrences(log.substr(0, rebuilt), "Received") <= static_cast<int>(sent) + 2);
    }

    void a_reply_that_never_comes_leaves_the_window_thread_free() {
        auto release = std::make_shared<std::atomic<bool>>(false);
        card_->set_responder([release](const Bytes& command) {
            // Held back until released, within a bound so that nothing outlives the test.
            for (int k = 0; k < 1000 && !release->load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return testsupport::memory_card_reply(command);
        });
        const std::string file = path("one.txt");
        uitest::write_file(file, "00 B0 00 00 04\n");
        std::shared_ptr<workbench::ScriptRun> run = exec_script(file);
        QVERIFY(run);
        QVERIFY(card_->wait_commands(1));

        ::kill(::getpid(), SIGUSR1);
        // Ticks fall every 50 ms while the exchange holds the link; none may wait for it.
        const auto start = std::chrono::steady_clock::now();
        QTest::qWait(500);
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(3));
        QCOMPARE(wb().link->state(), workbench::ReaderLinkState::Ready);

        release->store(true);
        QVERIFY(run->wait_for_end(std::chrono::seconds(10)));
        // The drop asked for meanwhile is taken once the exchange is over.
        QTRY_COMPARE_WITH_TIMEOUT(card_->accepted_count(), std::size_t{2}, 10000);
    }

private:
    std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }
    // Valid only while the frame exists.
    workbench::Workbench& wb() { return *frame_->workbench(); }
    // Null when the card reader window is closed, so tests that close it ask the frame instead.
    ReaderWindow* reader() { return qobject_cast<ReaderWindow*>(frame_->reader_window()); }

    // Types the name into the Script dialog and presses EXEC.
    std::shared_ptr<workbench::ScriptRun> exec_script(const std::string& file) {
        ScriptDialog dialog(frame_->workbench(), frame_.get());
        dialog.show();
        set_text(&dialog, ScriptControl::FileName, QString::fromStdString(file));
        click(&dialog, ScriptControl::Exec);
        // EXEC must have closed the dialog with the Started result; otherwise the caller gets
        // null, which the tests check before they use the run.
        if (dialog.isVisible() || dialog.result() != static_cast<int>(DialogEnd::Started)) return nullptr;
        // The run is shared, so it goes on after this local dialog is destroyed.
        return dialog.run();
    }

    QTemporaryDir dir_;
    // Declared before the frame, so that even without cleanup the frame would be destroyed first.
    std::unique_ptr<testsupport::FakeCard> card_;
    std::unique_ptr<MainWindow> frame_;
    std::unique_ptr<uitest::ScriptedChooser> chooser_;
};

// Supplies main, with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CardTest)
#include "ui_card_test.moc"
