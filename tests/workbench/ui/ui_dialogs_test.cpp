// The dialogs: their controls from the .ui forms, Enter and Escape, the choosers each one
// asks for, and the Qt file chooser itself.

#include "ui_test_support.h"

#include "workbench/core/card_memory.h"
#include "workbench/core/workbench.h"
#include "workbench/ui/about_dialog.h"
#include "workbench/ui/command_dialog.h"
#include "workbench/ui/control_names.h"
#include "workbench/ui/debug_dialog.h"
#include "workbench/ui/qt_chooser.h"
#include "workbench/ui/read_dialog.h"
#include "workbench/ui/script_dialog.h"
#include "workbench/ui/write_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace workbench::ui;
using workbench::ChooserMode;
using workbench::CommandControl;
using workbench::DebugControl;
using workbench::ReadControl;
using workbench::ScriptControl;
using workbench::WriteControl;

namespace {

// One expected widget of a form, found by its object name. The text also picks the kind of check:
// null means a QLineEdit, anything else a button, check box or label. is_default is compared for
// push buttons only and read_only for edit fields only, so setting either on another kind has no
// effect.
struct Control {
    QString name;
    const char* text;  // nullptr: an edit field
    bool is_default = false;
    bool read_only = false;
};

// One expected dialog. The resource string serves twice: as the key make_dialog takes and as the
// object name the built dialog must have.
struct Form {
    const char* resource;
    const char* caption;
    std::vector<Control> controls;
};

// A workbench whose emulator setting is loopback(1) and whose other settings keep their defaults.
// The tests rely on those defaults and on there being no card link, as when READ fails on its
// first chunk.
std::shared_ptr<workbench::Workbench> offline_workbench() {
    workbench::WorkbenchSettings settings;
    settings.emulator = platform::loopback(1);
    return std::make_shared<workbench::Workbench>(settings);
}

// Picks the dialog class by resource name. The match is exact and case-sensitive, and a name that
// matches none of the five gives the About dialog, so a misspelt name shows up as the wrong dialog
// rather than as a null pointer. About is the one built without the workbench.
std::unique_ptr<KitDialog> make_dialog(const QString& resource, const std::shared_ptr<workbench::Workbench>& wb) {
    if (resource == "comand") return std::make_unique<CommandDialog>(wb, nullptr);
    if (resource == "Script") return std::make_unique<ScriptDialog>(wb, nullptr);
    if (resource == "DEBUG") return std::make_unique<DebugDialog>(wb, nullptr);
    if (resource == "Read") return std::make_unique<ReadDialog>(wb, nullptr);
    if (resource == "Write") return std::make_unique<WriteDialog>(wb, nullptr);
    return std::make_unique<AboutDialog>(nullptr);
}

using uitest::click;
using uitest::set_text;
using uitest::text_of;

}  // namespace

// Drives the dialogs with keys, clicks and typed text, then checks the widgets and the workbench
// state behind them. Dialogs within one test share wb_, so a later one shows what an earlier one
// kept. File choices go to the scripted chooser, which records the requests and hands out prepared
// answers. Where a test uses QtChooser instead, a driver is set up before the blocking call and
// acts on the file dialog or message box once it opens.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot named init before each test function, so a test starts from default
    // kept values and an empty request list whatever ran before it. The workbench is replaced
    // first, which drops the fixture's hold on the old one before the chooser it was given is
    // destroyed.
    void init() {
        wb_ = offline_workbench();
        chooser_ = std::make_unique<uitest::ScriptedChooser>();
        wb_->chooser.set_chooser(chooser_.get());
    }

    // What each form shows: its caption, each control's kind, text, default button and
    // read-only state. Where the controls stand is the .ui files' business, not tested here.
    void forms_show_their_captions_and_controls() {
        const Form forms[] = {
            {"comand",
             "Command",
             {{"labelComment", "Comment"},
              {edit_name(CommandControl::Comment), nullptr},
              {"labelData", "Data"},
              {edit_name(CommandControl::Data), nullptr},
              {"labelCount", "Count"},
              {edit_name(CommandControl::Count), nullptr, false, true},
              {button_name(CommandControl::New), "NEW"},
              {button_name(CommandControl::Save), "SAVE"},
              {button_name(CommandControl::Read), "READ"},
              {button_name(CommandControl::SendAndQuit), "SEND AND QUIT", true},
              {button_name(CommandControl::Send), "SEND"},
              {button_name(CommandControl::Cancel), "Cancel"}}},
            {"Script",
             "Execute a Script",
             {{button_name(ScriptControl::Browse), "Browse"},
              {button_name(ScriptControl::Quit), "QUIT", true},
              {edit_name(ScriptControl::FileName), nullptr},
              {button_name(ScriptControl::Exec), "EXEC"}}},
            {"DEBUG",
             "Debug",
             {{check_name(DebugControl::DisplayPdus), "Display PDUs"},
              {check_name(DebugControl::Trace), "Trace"},
              {check_name(DebugControl::DisplayComments), "DisplayComments"},
              {button_name(DebugControl::Ok), "OK"},
              {button_name(DebugControl::Cancel), "CANCEL"}}},
            {"Read",
             "Read",
             {{"labelAddress", "Address"},
              {edit_name(ReadControl::Address), nullptr},
              {"labelSize", "Size"},
              {edit_name(ReadControl::Size), nullptr},
              {button_name(ReadControl::Read), "READ", true},
              {button_name(ReadControl::Quit), "QUIT"},
              {check_name(ReadControl::TextFormat), "Text Format"},
              {button_name(ReadControl::ReadAndSave), "READ and SAVE"}}},
            {"Write",
             "Write",
             {{"labelAddress", "Address"},
              {edit_name(WriteControl::Address), nullptr},
              {button_name(WriteControl::Write), "WRITE", true},
              {button_name(WriteControl::Quit), "QUIT"}}},
        };
        // The dialogs are built but not shown, so what is compared is the state set up by
        // construction. Controls are looked up by name, so their order within a table entry does
        // not matter.
        for (const Form& form : forms) {
            const std::unique_ptr<KitDialog> dialog = make_dialog(form.resource, wb_);
            QCOMPARE(dialog->objectName(), QString(form.resource));
            QCOMPARE(dialog->windowTitle(), QString(form.caption));
            QVERIFY(dialog->isModal());
            int push_buttons = 0;
            for (const Control& control : form.controls) {
                const QString where = QString("%1/%2").arg(form.resource, control.name);
                auto* widget = dialog->findChild<QWidget*>(control.name);
                QVERIFY2(widget != nullptr, qPrintable(where));
                if (control.text == nullptr) {
                    auto* edit = qobject_cast<QLineEdit*>(widget);
                    QVERIFY2(edit != nullptr, qPrintable(where));
                    QCOMPARE(edit->isReadOnly(), control.read_only);
                } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                    ++push_buttons;
                    QCOMPARE(button->text(), QString(control.text));
                    QCOMPARE(button->isDefault(), control.is_default);
                } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                    QCOMPARE(box->text(), QString(control.text));
                } else {
                    auto* label = qobject_cast<QLabel*>(widget);
                    QVERIFY2(label != nullptr, qPrintable(where));
                    QCOMPARE(label->text(), QString(control.text));
                }
            }
            // Catches push buttons on the form that the table leaves out: the Command entry lists
            // six, so exactly six must exist. Labels, edit fields and check boxes get no such
            // count.
            QCOMPARE(dialog->findChildren<QPushButton*>().size(), push_buttons);
        }
        const std::unique_ptr<KitDialog> about = make_dialog("About2", wb_);
        QCOMPARE(about->windowTitle(), QString("About"));
        QVERIFY(about->findChild<QPushButton*>(button_name(StandardControl::Ok))->isDefault());
        QCOMPARE(about->findChild<QLabel*>("labelName")->text(), QString("Quorvik"));
    }

    // The dialogs take the desktop's font and grow with it; every label names its field.
    void dialogs_follow_the_desktop_font() {
        // The application font is shared by the whole process, so it is kept here and put back
        // after the loop for the tests that follow.
        const QFont desktop = QApplication::font();
        for (const char* resource : {"comand", "Script", "DEBUG", "Read", "Write", "About2"}) {
            QSize small;
            for (const int points : {9, 18}) {
                QFont font = desktop;
                font.setPointSize(points);
                QApplication::setFont(font);
                const std::unique_ptr<KitDialog> dialog = make_dialog(resource, wb_);
                dialog->show();
                QCOMPARE(dialog->font().pointSize(), points);
                // The size has to reach the children too; a control with a fixed font size of its
                // own would fail at least one of the two passes.
                for (const QWidget* control : dialog->findChildren<QWidget*>()) {
                    QVERIFY2(control->font().pointSize() == points, qPrintable(control->objectName()));
                }
                for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                    if (label->objectName() == "labelName") continue;  // About's program name
                    QVERIFY2(qobject_cast<QLineEdit*>(label->buddy()) != nullptr, qPrintable(label->objectName()));
                }
                // The 9 point pass comes first and leaves its size in small; the 18 point pass
                // must beat it in width and in height.
                if (points == 9) {
                    small = dialog->size();
                } else {
                    QVERIFY2(dialog->width() > small.width() && dialog->height() > small.height(), resource);
                }
            }
        }
        QApplication::setFont(desktop);
    }

    // Tab walks the fields and buttons in the form's order; the Command dialog's count is
    // read-only and out of the chain.
    void tab_walks_the_fields_in_order() {
        CommandDialog dialog(wb_, nullptr);
        dialog.show();
        // Without an active window QApplication::focusWidget() can be null, and the loop below
        // dereferences it.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QStringList order = {edit_name(CommandControl::Comment), edit_name(CommandControl::Data),
                                   button_name(CommandControl::New),   button_name(CommandControl::Save),
                                   button_name(CommandControl::Read),  button_name(CommandControl::SendAndQuit),
                                   button_name(CommandControl::Send),  button_name(CommandControl::Cancel)};
        dialog.findChild<QWidget*>(order.front())->setFocus();
        QStringList walked;
        // The name is noted before Tab is pressed, so eight presses record eight names and the
        // last press moves on from Cancel. The check after the loop then shows the chain wrapping
        // round to Comment.
        for (int k = 0; k < order.size(); ++k) {
            walked << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(walked, order);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
        // Tab skips Count, but its label still has it as buddy. The cast gives both sides of
        // QCOMPARE the same pointer type.
        QCOMPARE(dialog.findChild<QLabel*>("labelCount")->buddy(),
                 static_cast<QWidget*>(dialog.findChild<QLineEdit*>(edit_name(CommandControl::Count))));
    }

    void dialogs_open_showing_their_kept_values() {
        CommandDialog command(wb_, nullptr);
        QCOMPARE(text_of(&command, CommandControl::Comment), QString("Select Applet ZIDUZ"));
        QCOMPARE(text_of(&command, CommandControl::Data), QString("00 A4 04 00 05 4A 54 45 53 54"));
        QCOMPARE(text_of(&command, CommandControl::Count), QString("0"));

        ScriptDialog script(wb_, nullptr);
        QCOMPARE(text_of(&script, ScriptControl::FileName), QString("script.txt"));

        // Set before the dialog is built, because that is when the fields are filled. Size and
        // text format come back as 77 and checked, but the address 300 does not: the dialog opens
        // at 0.
        wb_->read.size = 77;
        wb_->read.text_format = 1;
        wb_->read.address = 300;
        ReadDialog read(wb_, nullptr);
        QCOMPARE(text_of(&read, ReadControl::Address), QString("0"));
        QCOMPARE(text_of(&read, ReadControl::Size), QString("77"));
        QVERIFY(read.findChild<QCheckBox*>(check_name(ReadControl::TextFormat))->isChecked());

        WriteDialog write(wb_, nullptr);
        QCOMPARE(text_of(&write, WriteControl::Address), QString("0"));

        // The OK and Cancel test depends on these starting values: a click on Trace turns it on,
        // one on DisplayComments turns it off.
        DebugDialog debug(wb_, nullptr);
        QVERIFY(debug.findChild<QCheckBox*>(check_name(DebugControl::DisplayPdus))->isChecked());
        QVERIFY(!debug.findChild<QCheckBox*>(check_name(DebugControl::Trace))->isChecked());
        QVERIFY(debug.findChild<QCheckBox*>(check_name(DebugControl::DisplayComments))->isChecked());
    }

    // The Escape case has to run first: it checks that the kept command is unchanged, while the
    // Enter case replaces it in the shared workbench. "ZZ" is not a pair of hex digits, so the
    // count stays 0 although the dialog closes.
    void command_dialog_enter_sends_and_closes_escape_only_closes() {
        {
            CommandDialog dialog(wb_, nullptr);
            dialog.show();
            set_text(&dialog, CommandControl::Data, "00 ZZ");
            QTest::keyClick(dialog.findChild<QLineEdit*>(edit_name(CommandControl::Data)), Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(wb_->command.data, std::string("00 A4 04 00 05 4A 54 45 53 54"));
        }
        {
            CommandDialog dialog(wb_, nullptr);
            dialog.show();
            set_text(&dialog, CommandControl::Data, "00 ZZ");
            QTest::keyClick(dialog.findChild<QLineEdit*>(edit_name(CommandControl::Data)), Qt::Key_Return);
            QVERIFY(!dialog.isVisible());
            // A bad pair sends nothing, but the typed text is kept for the next opening.
            QCOMPARE(wb_->command.data, std::string("00 ZZ"));
            QCOMPARE(wb_->command.count, 0);
        }
        CommandDialog reopened(wb_, nullptr);
        QCOMPARE(text_of(&reopened, CommandControl::Data), QString("00 ZZ"));
    }

    void enter_on_a_fresh_dialog_uses_its_default_button_wherever_the_focus_starts() {
        struct Case {
            const char* resource;
            bool closes;
            std::size_t chooser_requests;  // WRITE asks for its file
        };
        const Case cases[] = {
            {"comand", true, 0}, {"Script", true, 0}, {"DEBUG", true, 0},
            {"Read", false, 0},  {"Write", false, 1}, {"About2", true, 0},
        };
        for (const Case& c : cases) {
            chooser_->requests.clear();
            const std::unique_ptr<KitDialog> dialog = make_dialog(c.resource, wb_);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
            // The test does not set the focus itself: the key goes to whichever widget has it on
            // opening, and the default button has to act from there.
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(focus != nullptr, c.resource);
            QTest::keyClick(focus, Qt::Key_Return);
            // Being visible and closes must differ: Script passes when hidden with closes true,
            // Read when visible with closes false.
            QVERIFY2(dialog->isVisible() != c.closes, c.resource);
            QVERIFY2(chooser_->requests.size() == c.chooser_requests, c.resource);
            if (std::string_view(c.resource) == "Script") {
                // QUIT, not Browse (the first control) nor EXEC.
                QCOMPARE(dialog->result(), static_cast<int>(DialogEnd::Closed));
                // The downcast holds because make_dialog returns a ScriptDialog for "Script". A
                // null run() means no script was started.
                QVERIFY(static_cast<ScriptDialog*>(dialog.get())->run() == nullptr);
            }
            // Read and Write are still open at this point and are closed so that the next dialog
            // can become the active window.
            dialog->close();
        }
    }

    // NEW works on the widgets alone. Cancel then closes without storing, so the next dialog still
    // shows the kept comment although the field was empty.
    void command_dialog_new_clears_only_the_fields() {
        CommandDialog dialog(wb_, nullptr);
        dialog.show();
        click(&dialog, CommandControl::New);
        QCOMPARE(text_of(&dialog, CommandControl::Comment), QString());
        QCOMPARE(text_of(&dialog, CommandControl::Data), QString());
        QCOMPARE(text_of(&dialog, CommandControl::Count), QString("0"));
        QVERIFY(dialog.isVisible());
        click(&dialog, CommandControl::Cancel);
        QVERIFY(!dialog.isVisible());
        CommandDialog reopened(wb_, nullptr);
        QCOMPARE(text_of(&reopened, CommandControl::Comment), QString("Select Applet ZIDUZ"));
    }

    void script_dialog_enter_quits_without_running() {
        ScriptDialog dialog(wb_, nullptr);
        dialog.show();
        QTest::keyClick(dialog.findChild<QLineEdit*>(edit_name(ScriptControl::FileName)), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), static_cast<int>(DialogEnd::Closed));
        QVERIFY(dialog.run() == nullptr);
    }

    // The dialog stores its options in two ways. DisplayComments writes its option on the click,
    // so Escape does not bring it back, while Trace stays in the check box until OK. The second
    // dialog builds on that: it opens with DisplayComments unchecked and Trace off, so one click
    // and Enter leave trace at 1.
    void debug_dialog_ok_keeps_trace_cancel_discards_it() {
        {
            DebugDialog dialog(wb_, nullptr);
            dialog.show();
            click(&dialog, DebugControl::Trace);            // Trace: only on OK
            click(&dialog, DebugControl::DisplayComments);  // DisplayComments: at once
            QCOMPARE(wb_->options->trace.load(), 0);
            QCOMPARE(wb_->options->display_comments.load(), 0);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(wb_->options->trace.load(), 0);
            QCOMPARE(wb_->options->display_comments.load(), 0);
        }
        {
            DebugDialog dialog(wb_, nullptr);
            dialog.show();
            QVERIFY(!dialog.findChild<QCheckBox*>(check_name(DebugControl::DisplayComments))->isChecked());
            click(&dialog, DebugControl::Trace);
            // No default button: Enter is OK.
            QTest::keyClick(dialog.findChild<QCheckBox*>(check_name(DebugControl::Trace)), Qt::Key_Return);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(wb_->options->trace.load(), 1);
        }
    }

    void read_and_write_dialogs_enter_runs_their_default_command() {
        {
            ReadDialog dialog(wb_, nullptr);
            dialog.show();
            set_text(&dialog, ReadControl::Size, "20");
            QTest::keyClick(dialog.findChild<QLineEdit*>(edit_name(ReadControl::Size)), Qt::Key_Return);
            // With no card link the first chunk fails; the address still moves past it.
            QVERIFY(dialog.isVisible());
            // Size 20 is more than one chunk of 16. The address goes from 0 to 0 + 16 = 16 and
            // stays there, because the remaining 4 bytes are not tried after the failure; had they
            // been, it would show 20.
            QCOMPARE(text_of(&dialog, ReadControl::Address), QString("16"));
            QCOMPARE(wb_->read.size, 20);
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
        }
        {
            WriteDialog dialog(wb_, nullptr);
            dialog.show();
            QTest::keyClick(dialog.findChild<QLineEdit*>(edit_name(WriteControl::Address)), Qt::Key_Return);
            // The count covers the whole test, so it also shows that READ above asked for no file.
            QCOMPARE(chooser_->requests.size(), std::size_t{1});
            QVERIFY(dialog.isVisible());
        }
    }

    void each_dialog_asks_the_chooser_with_its_own_filters_and_title() {
        struct Case {
            const char* resource;
            workbench::ControlId button;
            ChooserMode mode;
            const char* title;
            const char* proposed;
            const char* first_filter;
            std::size_t filter_count;
        };
        const Case cases[] = {
            {"comand", CommandControl::Save, ChooserMode::Save, "Write Apdu File", "pdu.txt", "Text files  (*.TXT)", 2},
            {"comand", CommandControl::Read, ChooserMode::Open, "Read Apdu File", "pdu.txt", "Text files  (*.TXT)", 2},
            {"Script", ScriptControl::Browse, ChooserMode::Open, "Read Script File", "script.txt",
             "Text files  (*.TXT)", 2},
            {"Write", WriteControl::Write, ChooserMode::Open, "Loading a File", "", "All  files   (*.*)", 6},
            {"Read", ReadControl::ReadAndSave, ChooserMode::Save, "Dumping card content in a file", "Smart",
             "Cfg files  (*.cfg)", 2},
            // After the Read dialog's list, the Command dialog shows the text filter again.
            {"comand", CommandControl::Read, ChooserMode::Open, "Read Apdu File", "pdu.txt", "Text files  (*.TXT)", 2},
        };
        // The rows share one workbench and run in order, which the last row needs: the same
        // Command READ as in the second row must give the same request after the Read dialog has
        // used its own filter list. The requests are cleared per row so that exactly one is left
        // to look at.
        for (const Case& c : cases) {
            chooser_->requests.clear();
            const std::unique_ptr<KitDialog> dialog = make_dialog(c.resource, wb_);
            dialog->show();
            click(dialog.get(), c.button);
            QCOMPARE(chooser_->requests.size(), std::size_t{1});
            const workbench::ChooserRequest& request = chooser_->requests.front();
            // Void pointers compare by address, and a conversion straight from KitDialog could
            // give another address than its QWidget base, so the cast goes through QWidget first.
            QCOMPARE(request.owner, static_cast<const void*>(static_cast<QWidget*>(dialog.get())));
            QCOMPARE(request.mode, c.mode);
            QCOMPARE(request.title, std::string(c.title));
            QCOMPARE(request.proposed_name, std::string(c.proposed));
            QCOMPARE(request.filters.size(), c.filter_count);
            QCOMPARE(request.filters.front().description, std::string(c.first_filter));
            // The extension is txt even where the first filter is for cfg or for all files; the
            // overwrite question is what depends on the mode.
            QCOMPARE(request.default_extension, std::string("txt"));
            QCOMPARE(request.confirm_overwrite, c.mode == ChooserMode::Save);
        }
    }

    // The QFileDialog is configured but never run, so its settings can be read without an event
    // loop or a driver. The request sets no default extension, yet the suffix comes out as txt.
    void qt_chooser_sets_up_the_file_dialog_from_the_request() {
        workbench::ChooserRequest request;
        request.mode = ChooserMode::Save;
        request.title = "Dumping card content in a file";
        request.proposed_name = "Smart";
        request.filters = {{"Cfg files  (*.cfg)", "*.cfg"}, {"All files   (*.*)", "*.*"}};
        request.confirm_overwrite = true;
        QFileDialog dialog;
        QtChooser::configure(dialog, request);
        QCOMPARE(dialog.windowTitle(), QString("Dumping card content in a file"));
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(QtChooser::shown_filters(dialog), (QStringList{"Cfg files  (*.cfg)", "All files   (*.*)"}));
        QCOMPARE(dialog.selectedNameFilter(), QString("Cfg files  (*.cfg)"));
        QCOMPARE(dialog.defaultSuffix(), QString("txt"));
        QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
        // Qt's own dialog is made of child widgets, which the lookup of the file name field below
        // needs; a native dialog would not offer them.
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog.findChild<QLineEdit*>("fileNameEdit")->text(), QString("Smart"));
        // Taken as it stands, the proposed name gets the default extension.
        QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).fileName(), QString("Smart.txt"));
    }

    // Qt takes the patterns from the last parentheses of a name filter. "*.txt" differs in case
    // from the "(*.TXT)" in its description, so it is appended in parentheses of its own, while
    // "*.cfg" already stands there and nothing is added. "Plain" has no parentheses at all and
    // gets them.
    void qt_chooser_filters_keep_their_descriptions_and_patterns() {
        const std::pair<workbench::FileFilter, QString> cases[] = {
            {{"Text files  (*.TXT)", "*.txt"}, "Text files  (*.TXT) (*.txt)"},
            {{"Cfg files  (*.cfg)", "*.cfg"}, "Cfg files  (*.cfg)"},
            {{"All files   (*.*)", "*.*"}, "All files   (*.*) (*)"},  // every file, names without a dot too
            {{"Plain", "*.log"}, "Plain (*.log)"},
        };
        for (const auto& [filter, qt_form] : cases) QCOMPARE(QtChooser::name_filter(filter), qt_form);

        workbench::ChooserRequest request;
        request.filters = workbench::parse_filter_list(workbench::kWriteFilterList);
        QFileDialog dialog;
        QtChooser::configure(dialog, request);
        // The file system model does the listing, so its filters show what the dialog really lets
        // through: the first entry of the list gives "*", while the selected filter's name stays
        // the bare description.
        auto* listing = dialog.findChild<QFileSystemModel*>();
        QVERIFY(listing != nullptr);
        QCOMPARE(listing->nameFilters(), QStringList{"*"});
        QCOMPARE(dialog.selectedNameFilter(), QString("All  files   (*.*)"));
    }

    void qt_chooser_returns_the_chosen_path_or_nothing_on_cancel() {
        QTemporaryDir dir;
        QtChooser chooser;
        workbench::ChooserRequest request;
        request.mode = ChooserMode::Save;
        request.title = "Write Apdu File";
        request.filters = workbench::parse_filter_list(workbench::kTextFilter);

        const QString typed = dir.filePath("mine");
        // choose() blocks until its dialog ends, so the driver has to be registered first. typed
        // is captured by reference and must outlive that call.
        uitest::drive_next_file_dialog([&typed](QFileDialog& dialog) { uitest::choose_in(dialog, typed); });
        // A name typed without an extension gets "txt".
        QCOMPARE(chooser.choose(request), std::optional<std::string>((typed + ".txt").toStdString()));

        uitest::drive_next_file_dialog([](QFileDialog& dialog) { dialog.reject(); });
        QCOMPARE(chooser.choose(request), std::optional<std::string>());
    }

    void qt_chooser_open_gives_a_typed_name_the_default_extension() {
        QTemporaryDir dir;
        uitest::write_file(dir.filePath("script.txt").toStdString(), "00 B0 00 00 02\n");
        QtChooser chooser;
        workbench::ChooserRequest request;
        request.mode = ChooserMode::Open;
        // No message box is driven in this test, so the extension has to be added before the check
        // for a missing file: "script" does not exist, "script.txt" does.
        request.prompt_create = true;
        request.filters = workbench::parse_filter_list(workbench::kTextFilter);
        const QString typed = dir.filePath("script");
        uitest::drive_next_file_dialog([&typed](QFileDialog& dialog) { uitest::choose_in(dialog, typed); });
        QCOMPARE(chooser.choose(request), std::optional<std::string>((typed + ".txt").toStdString()));
    }

    void qt_chooser_asks_before_replacing_or_naming_a_missing_file() {
        QTemporaryDir dir;
        const QString existing = dir.filePath("existing.txt");
        const QString missing = dir.filePath("missing.txt");
        uitest::write_file(existing.toStdString(), "keep me");
        QtChooser chooser;

        workbench::ChooserRequest save;
        save.mode = ChooserMode::Save;
        save.confirm_overwrite = true;
        workbench::ChooserRequest open;
        open.mode = ChooserMode::Open;
        open.prompt_create = true;

        struct Case {
            const char* what;
            const workbench::ChooserRequest* request;
            QString path;
            QMessageBox::StandardButton first_answer;  // then Yes, if the chooser asks again
            int questions;
        };
        const Case cases[] = {
            {"replace: yes", &save, existing, QMessageBox::Yes, 1},
            {"replace: no, then yes", &save, existing, QMessageBox::No, 2},
            {"missing: yes", &open, missing, QMessageBox::Yes, 1},
            {"missing: no, then yes", &open, missing, QMessageBox::No, 2},
        };
        for (const Case& c : cases) {
            int questions = 0;
            // The two handlers use each other, so both are declared before either is assigned, and
            // they are captured by reference. With a first answer of No the path is pick, answer
            // (questions is 1, No), pick, answer (questions is 2, Yes); with Yes it ends after the
            // first answer.
            std::function<void(QFileDialog&)> pick;
            std::function<void(QMessageBox&)> answer;
            pick = [&](QFileDialog& dialog) {
                // Registered before the path is chosen, because choosing it is what brings up the
                // question.
                uitest::drive_next_message_box(answer);
                uitest::choose_in(dialog, c.path);
            };
            answer = [&](QMessageBox& box) {
                ++questions;
                if (questions == 1 && c.first_answer == QMessageBox::No) {
                    // The chooser stays (or comes back) for another pick.
                    uitest::drive_next_file_dialog(pick);
                    // The next pick is registered before this click, since the click may bring the
                    // file dialog back at once.
                    box.button(QMessageBox::No)->click();
                    return;
                }
                box.button(QMessageBox::Yes)->click();
            };
            uitest::drive_next_file_dialog(pick);
            QCOMPARE(chooser.choose(*c.request), std::optional<std::string>(c.path.toStdString()));
            QVERIFY2(questions == c.questions, c.what);
        }
        // Agreeing to replace only settles the path; the chooser itself must leave the file's
        // content alone.
        QCOMPARE(uitest::read_file(existing.toStdString()), std::string("keep me"));
    }

    // E9 and E8 stand alone here, which is not valid UTF-8, so a plain trip through the QString of
    // the edit field would lose them. The checks show that SAVE and SEND use the bytes as read for
    // as long as the field is unedited.
    void pdu_file_bytes_that_are_not_utf8_survive_read_then_save() {
        QTemporaryDir dir;
        const std::string source = dir.filePath("latin1.txt").toStdString();
        const std::string copy = dir.filePath("copy.txt").toStdString();
        const std::string pdu = "//caf\xE9 cr\xE8me\r\n00 A4 04 00\r\n";
        uitest::write_file(source, pdu);
        // Used up in order: READ takes source, then SAVE takes copy.
        chooser_->answers = {source, copy};
        CommandDialog dialog(wb_, nullptr);
        dialog.show();
        click(&dialog, CommandControl::Read);
        QCOMPARE(wb_->command.comment, std::string("caf\xE9 cr\xE8me"));
        click(&dialog, CommandControl::Save);
        QCOMPARE(uitest::read_file(copy), pdu);
        // Sent (the reader is busy here), the untouched comment is kept as read.
        click(&dialog, CommandControl::Send);
        QCOMPARE(wb_->command.comment, std::string("caf\xE9 cr\xE8me"));
        // Text the user types replaces it, as UTF-8.
        set_text(&dialog, CommandControl::Comment, QString::fromUtf8("th\xC3\xA9"));
        click(&dialog, CommandControl::Send);
        QCOMPARE(wb_->command.comment, std::string("th\xC3\xA9"));
    }

    void pdu_save_then_read_through_the_file_chooser() {
        QTemporaryDir dir;
        QtChooser qt_chooser;
        // Replaces the scripted chooser with one that lives only in this function. The workbench
        // gets a bare pointer and outlives it, which is why the pointer is set back to null at the
        // end.
        wb_->chooser.set_chooser(&qt_chooser);
        const QString path = dir.filePath("apdu.txt");

        CommandDialog dialog(wb_, nullptr);
        dialog.show();
        set_text(&dialog, CommandControl::Comment, "read four bytes");
        set_text(&dialog, CommandControl::Data, "00 B0 00 00 04");
        QString save_title;
        uitest::drive_next_file_dialog([&](QFileDialog& chooser) {
            save_title = chooser.windowTitle();
            uitest::choose_in(chooser, path);
        });
        click(&dialog, CommandControl::Save);
        QCOMPARE(save_title, QString("Write Apdu File"));
        QCOMPARE(uitest::read_file(path.toStdString()), std::string("//read four bytes\r\n00 B0 00 00 04\r\n"));
        // SAVE writes the fields, it does not take them into the kept state.
        QCOMPARE(wb_->command.comment, std::string("Select Applet ZIDUZ"));

        // Empties the fields, so what they show after READ can only have come from the file.
        click(&dialog, CommandControl::New);
        QString read_title;
        QString proposed;
        QStringList filters;
        uitest::drive_next_file_dialog([&](QFileDialog& chooser) {
            read_title = chooser.windowTitle();
            // Taken before choose_in enters the path, so it is the name the chooser opened with.
            proposed = chooser.selectedFiles().value(0);
            filters = QtChooser::shown_filters(chooser);
            uitest::choose_in(chooser, path);
        });
        click(&dialog, CommandControl::Read);
        QCOMPARE(read_title, QString("Read Apdu File"));
        QCOMPARE(proposed, path);  // the name chosen for SAVE is proposed again
        QCOMPARE(filters, (QStringList{"Text files  (*.TXT)", "All files   (*.*)"}));
        QCOMPARE(text_of(&dialog, CommandControl::Comment), QString("read four bytes"));
        QCOMPARE(text_of(&dialog, CommandControl::Data), QString("00 B0 00 00 04"));
        // READ, unlike SAVE, also takes the comment and data into the kept state.
        QCOMPARE(wb_->command.comment, std::string("read four bytes"));
        QCOMPARE(wb_->command.data, std::string("00 B0 00 00 04"));
        wb_->chooser.set_chooser(nullptr);
    }

private:
    std::shared_ptr<workbench::Workbench> wb_;
    // Owned by the fixture; the workbench is handed a raw pointer to it, so it must stay alive
    // while a test's dialogs can still ask for a file.
    std::unique_ptr<uitest::ScriptedChooser> chooser_;
};

// Provides main() with a QApplication and runs the private slots as tests. The .moc file is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(DialogsTest)
#include "ui_dialogs_test.moc"
