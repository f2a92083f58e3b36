// The frame: menu "MENU1", the New items' graying, the child-window commands, the output
// windows' refresh, the font command and the logo.

#include "ui_test_support.h"

#include "workbench/ui/console_window.h"
#include "workbench/ui/find_bar.h"
#include "workbench/ui/log_view.h"
#include "workbench/ui/logo_image.h"
#include "workbench/ui/logo_workspace.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/output_window.h"
#include "workbench/ui/reader_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>

using namespace workbench::ui;

namespace {

// No card emulator listens there: the card reader window retries in silence.
FrameOptions quiet_options(const QTemporaryDir& dir) {
    // Both paths point into the caller's temporary directory, so whether a frame has a logo
    // depends on whether a test has written a bitmap there before the frame is built.
    FrameOptions options;
    options.workbench.emulator = platform::loopback(1);
    options.workbench.startup_script = dir.filePath("simuscript.txt").toStdString();
    options.logo_path = dir.filePath("smartlogo.bmp").toStdString();
    return options;
}

// The frame is shown before the command runs, so the child is laid out in a real workspace.
// Callers can count on one child being there from the start, the card reader window, which is
// therefore first in creation order.
std::unique_ptr<MainWindow> open_frame(const FrameOptions& options) {
    auto frame = std::make_unique<MainWindow>(options);
    frame->show();
    frame->command(MenuCommand::CardReader);
    return frame;
}

// Separators become "-", so a single list comparison checks both the items and the places where
// the groups are divided.
QStringList item_texts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
    return texts;
}

// A label as the menu shows it: the '&' that marks its mnemonic is not shown.
QString shown(QString text) { return text.remove(QRegularExpression("&(?!&)")); }

// "&Tile" becomes "Tile". A doubled ampersand stands for a literal one: in "A&&B" the lookahead
// keeps the first and drops the second, which gives "A&B".
QStringList shown_texts(const QStringList& texts) {
    QStringList result;
    for (const QString& text : texts) result << shown(text);
    return result;
}

// Every item of one menu has a mnemonic of its own.
bool mnemonics_are_distinct(const QList<QAction*>& actions) {
    // An item without '&' yields an empty key sequence and fails the check just as a duplicate
    // does.
    QSet<QKeySequence> keys;
    for (const QAction* action : actions) {
        // A numbered entry such as "&1 Pelmira" belongs to the list of child windows, not to the
        // fixed items whose mnemonics are compared here.
        if (action->isSeparator() || action->text().startsWith("&1")) continue;
        const QKeySequence key = QKeySequence::mnemonic(action->text());
        if (key.isEmpty() || keys.contains(key)) return false;
        keys.insert(key);
    }
    return true;
}

// Appends the value with its low byte first, the byte order of bitmap headers: 0x0102 in 2 bytes
// gives 02 01. Higher bytes that do not fit are dropped. The count must not exceed 4, or the shift
// would reach the width of the 32-bit value.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// A bitmap file around a DIB whose own pixel offset field is left at 0: the bits must be
// found after the colour table all the same.
std::string bitmap_file(const std::string& dib) {
    // The file header takes 14 bytes: the 2-byte signature, the 4-byte file size, 4 reserved bytes
    // and the 4-byte pixel offset. The size field therefore counts 14 bytes more than the DIB.
    std::string file = "BM";
    put(file, static_cast<std::uint32_t>(14 + dib.size()), 4);
    put(file, 0, 4);
    put(file, 0, 4);
    return file + dib;
}

// Builds the 40-byte header: three 4-byte fields, two 2-byte fields and six more 4-byte fields.
// The first field holds the header's own length, which is how a reader tells this layout from the
// short one. A positive height means that the rows are stored from the bottom up.
std::string info_header(int width, int height, int bit_count, std::uint32_t used_colours) {
    std::string header;
    put(header, 40, 4);
    put(header, static_cast<std::uint32_t>(width), 4);
    put(header, static_cast<std::uint32_t>(height), 4);
    put(header, 1, 2);
    put(header, static_cast<std::uint32_t>(bit_count), 2);
    put(header, 0, 4);
    put(header, 0, 4);
    put(header, 0, 4);
    put(header, 0, 4);
    put(header, used_colours, 4);
    put(header, 0, 4);
    return header;
}

// Builds the 12-byte header, whose width and height take only 2 bytes each. It has no field for
// the number of colours used, so the table's length follows from the bit count, and its entries
// are 3 bytes long instead of 4.
std::string core_header(int width, int height, int bit_count) {
    std::string header;
    put(header, 12, 4);
    put(header, static_cast<std::uint32_t>(width), 2);
    put(header, static_cast<std::uint32_t>(height), 2);
    put(header, 1, 2);
    put(header, static_cast<std::uint32_t>(bit_count), 2);
    return header;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration and calls init() before and
// cleanup() after each test. The frame is thus new for each test, but the temporary directory
// lasts for the whole run: a file left there by one test is seen by the frames of later ones.
class FrameTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // A failed check here keeps the test itself from running, so no test works with a
        // directory that could not be made.
        QVERIFY(dir_.isValid());
        frame_ = open_frame(quiet_options(dir_));
        // No tick may add its own lines to the texts these tests compare.
        qobject_cast<ReaderWindow*>(frame_->reader_window())->timer().stop();
    }
    void cleanup() {
        // The picker is static and may hold references to a test's local variables. Clearing it
        // here also covers a test that ended early, because a failed QCOMPARE or QVERIFY returns
        // at once.
        OutputWindow::set_font_picker({});
        frame_.reset();
    }

    void menu_holds_the_popups_and_items_in_order() {
        const QList<QAction*> top = frame_->menuBar()->actions();
        QCOMPARE(top.size(), 6);
        const QStringList titles = {"Reader", "Windows", "New", "Reader", "Script", "About"};
        // There are five lists for six titles, since the last entry, "About", has no popup. The
        // loop must leave that entry before it indexes this list.
        const QList<QStringList> items = {
            {"-", "Font", "Debug", "QUIT"},
            {"Tile", "Cascade", "Arrange", "-", "Close", "CloseAll", "-", "Quit"},
            {"Console", "CardReader"},
            {"SendApdu", "Write", "Read"},
            {"Exec"},
        };
        for (int k = 0; k < top.size(); ++k) {
            QCOMPARE(shown(top[k]->text()), titles[k]);
            // "About" is an action placed directly on the menu bar, so it must have no menu and is
            // identified by its object name.
            if (k == 5) {
                QVERIFY(top[k]->menu() == nullptr);
                QCOMPARE(top[k]->objectName(), QString("action1234"));
                continue;
            }
            QVERIFY(top[k]->menu() != nullptr);
            QStringList texts = shown_texts(item_texts(top[k]->menu()));
            // "Windows" lists the child windows after its own items.
            if (k == 1) texts = texts.mid(0, items[k].size());
            QCOMPARE(texts, items[k]);
            QVERIFY2(mnemonics_are_distinct(top[k]->menu()->actions()), qPrintable(titles[k]));
        }
        QVERIFY(mnemonics_are_distinct(top));
        // Looks up the action behind each command, so that the other tests can use action() on
        // them without a null check. The failure message names the command that has none.
        const MenuCommand commands[] = {
            MenuCommand::Font,    MenuCommand::Debug,   MenuCommand::ReaderQuit, MenuCommand::Tile,
            MenuCommand::Cascade, MenuCommand::Arrange, MenuCommand::Close,      MenuCommand::CloseAll,
            MenuCommand::Quit,    MenuCommand::Console, MenuCommand::CardReader, MenuCommand::SendApdu,
            MenuCommand::Write,   MenuCommand::Read,    MenuCommand::Exec,       MenuCommand::About};
        for (MenuCommand command : commands)
            QVERIFY2(frame_->action(command) != nullptr, qPrintable(action_name(command)));
    }

    void windows_menu_lists_the_child_windows() {
        frame_->command(MenuCommand::Console);
        auto* windows = frame_->findChild<QMenu*>("menuWindows");
        QVERIFY(windows != nullptr);
        // The signal is emitted by hand so that the frame fills in the window list without the
        // menu really popping up, which would grab the keyboard and mouse.
        QMetaObject::invokeMethod(windows, "aboutToShow");
        const QStringList texts = item_texts(windows);
        // The menu's own items take indexes 0 to 7, from "Tile" to "Quit" with two separators.
        // From index 8 on come the separator before the window list and the numbered children in
        // order of creation.
        QCOMPARE(texts.mid(8), (QStringList{"-", "&1 Pelmira", "&2 Console"}));
    }

    void new_items_are_gray_while_their_window_exists() {
        // init() has already opened the card reader window, so its item starts gray while the
        // console's is still available.
        QVERIFY(!frame_->action(MenuCommand::CardReader)->isEnabled());
        QVERIFY(frame_->action(MenuCommand::Console)->isEnabled());
        QVERIFY(frame_->reader_window() != nullptr);

        frame_->command(MenuCommand::Console);
        QVERIFY(!frame_->action(MenuCommand::Console)->isEnabled());
        // Printed text reaches the view in a later refresh, so the comparison is retried while
        // events are processed.
        QTRY_COMPARE(frame_->console_window()->view()->toPlainText(), QString("Console is Ready ...\n"));
        QCOMPARE(frame_->console_window()->windowTitle(), QString("Console"));

        // subWindowList() defaults to creation order, so the front is the card reader window even
        // though the console was opened last and is active. Without this line, Close would take
        // the console.
        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().front());
        frame_->command(MenuCommand::Close);  // Close: the active child, the card reader window
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        // Each item follows its own window: closing the card reader window must free its item and
        // leave the console's gray.
        QVERIFY(frame_->action(MenuCommand::CardReader)->isEnabled());
        QVERIFY(!frame_->action(MenuCommand::Console)->isEnabled());

        frame_->command(MenuCommand::CloseAll);
        QTRY_VERIFY(frame_->console_window() == nullptr);
        QVERIFY(frame_->action(MenuCommand::Console)->isEnabled());
        // The subwindows can outlive the close command until the event loop has dealt with them,
        // so the list is polled until it is empty.
        QTRY_COMPARE(frame_->workspace()->subWindowList().size(), 0);

        frame_->command(MenuCommand::Close);  // nothing to close: nothing happens
        // The command must work again once its window is gone, and the item must turn gray a
        // second time.
        frame_->command(MenuCommand::CardReader);
        QVERIFY(frame_->reader_window() != nullptr);
        QVERIFY(!frame_->action(MenuCommand::CardReader)->isEnabled());
        QCOMPARE(frame_->workbench()->link->state(), workbench::ReaderLinkState::Idle);
    }

    void tile_cascade_and_arrange_keep_every_child() {
        frame_->command(MenuCommand::Console);
        // Each of the three commands may move and resize children but must not close or add one;
        // the count stays at the two that are open.
        for (MenuCommand id : {MenuCommand::Tile, MenuCommand::Cascade, MenuCommand::Arrange}) {
            frame_->command(id);
            QCOMPARE(frame_->workspace()->subWindowList().size(), 2);
        }
        frame_->workspace()->subWindowList().front()->showMinimized();
        frame_->command(MenuCommand::Arrange);
        const QMdiSubWindow* icon = frame_->workspace()->subWindowList().front();
        // QRect::bottom() is top + height - 1. An icon resting on the lower edge of a viewport 500
        // pixels high therefore has its bottom at 499, not 500.
        QCOMPARE(icon->geometry().bottom(), frame_->workspace()->viewport()->height() - 1);
    }

    void frame_and_children_carry_the_kit_icon() {
        frame_->command(MenuCommand::Console);
        // Drawn, not merely named: the SVG resource and its image plugin are both there.
        QVERIFY(!frame_->windowIcon().pixmap(32).isNull());
        // QIcon has no equality operator, so the icons are compared as images drawn at the same
        // size.
        const QImage expected = frame_->windowIcon().pixmap(32).toImage();
        for (const QMdiSubWindow* child : frame_->workspace()->subWindowList())
            QCOMPARE(child->windowIcon().pixmap(32).toImage(), expected);
    }

    // Whatever the workspace's size, a new child opens wholly inside it, one title bar
    // further than the previous one; cascading keeps both as large as the offsets allow.
    void children_open_inside_the_workspace_and_cascade_large() {
        // The sizes go from roomy to so small that a child's minimum size may not fit beside the
        // cascade offset; the expected values below are worked out to hold for all three.
        const QSize frame_sizes[] = {{1000, 700}, {400, 260}, {200, 120}};
        for (const QSize& size : frame_sizes) {
            frame_.reset();
            // The frame is built by hand instead of through open_frame() because it must have its
            // size before the children open and choose their geometry.
            frame_ = std::make_unique<MainWindow>(quiet_options(dir_));
            frame_->resize(size);
            frame_->show();
            // The workspace gets its final size only when the window is laid out and exposed;
            // measuring or opening children earlier would use a provisional size.
            QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
            frame_->command(MenuCommand::CardReader);
            frame_->command(MenuCommand::Console);
            // Child geometry is given in the viewport's coordinates, so it can be compared with
            // this rectangle directly.
            const QRect workspace = frame_->workspace()->viewport()->rect();
            const int step = frame_->workspace()->cascade_step();
            const QList<QMdiSubWindow*> children = frame_->workspace()->subWindowList(QMdiArea::CreationOrder);
            QCOMPARE(children.size(), 2);
            for (const QMdiSubWindow* child : children) {
                QVERIFY2(workspace.contains(child->geometry()),
                         qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())));
                // A child takes at least two thirds of the workspace's width: with a viewport 900
                // pixels wide, 600 or more.
                QVERIFY(child->width() >= std::min(workspace.width(), 2 * workspace.width() / 3));
            }
            // The second one steps on from the first when there is room for it.
            if (children[0]->geometry().translated(step, step).bottom() <= workspace.bottom())
                QCOMPARE(children[1]->pos(), children[0]->pos() + QPoint(step, step));

            frame_->command(MenuCommand::Cascade);
            // Read after the cascade and before any further activation, for the check of the
            // stacking order below.
            const QMdiSubWindow* active = frame_->workspace()->activeSubWindow();
            for (const QMdiSubWindow* child : children) {
                QVERIFY(workspace.contains(child->geometry()));
                // Two children need one offset between them, so each can be one step smaller than
                // the workspace: 1000x600 with a step of 25 leaves 975x575. The minimum size hint
                // can raise this, and the workspace caps it in the end, so that staying inside
                // wins over the minimum.
                const QSize wanted = (workspace.size() - QSize(step, step)).expandedTo(child->minimumSizeHint());
                QCOMPARE(child->size(), wanted.boundedTo(workspace.size()));
            }
            // The last entry in stacking order is the topmost child, so cascading must leave the
            // active one in front.
            QCOMPARE(frame_->workspace()->subWindowList(QMdiArea::StackingOrder).back(), active);
        }
    }

    void a_frame_for_a_small_logo_keeps_every_menu_item_and_child_in_reach() {
        frame_.reset();
        // A directory of its own keeps this bitmap out of dir_, where the frames of the following
        // tests would find it as their logo.
        const QTemporaryDir logo_dir;
        FrameOptions options = quiet_options(logo_dir);
        // The bitmap must exist before the frame is built, since the frame takes its size from it
        // at the start. 300 pixels is the narrow width that the six menu titles have to cope with.
        uitest::write_file(options.logo_path, uitest::make_bmp(300, 200));
        frame_ = open_frame(options);
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        QMenuBar* menu = frame_->menuBar();
        for (QAction* item : menu->actions()) {
            // actionGeometry() is relative to the menu bar, so an item cut off at the right or
            // wrapped below the bar falls outside rect().
            QVERIFY2(menu->rect().contains(menu->actionGeometry(item)), qPrintable(item->text()));
        }
        // This is the object name Qt itself gives to the button that collects the items for which
        // a menu bar has no room. It may exist without being shown, so visibility is what counts.
        auto* extension = menu->findChild<QToolButton*>("qt_menubar_ext_button");
        QVERIFY(extension == nullptr || !extension->isVisible());
        const QMdiSubWindow* reader = frame_->workspace()->subWindowList().front();
        QVERIFY(frame_->workspace()->viewport()->rect().contains(reader->geometry()));
    }

    void mdi_keys_close_and_switch_children() {
        frame_->command(MenuCommand::Console);
        QApplication::setActiveWindow(frame_.get());
        // Shortcuts are delivered only in the active window, so the key presses must wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        QMdiArea* workspace = frame_->workspace();
        QMdiSubWindow* console = workspace->activeSubWindow();
        QCOMPARE(console->widget(), static_cast<QWidget*>(frame_->console_window()));
        // With two children, one step leaves the console and a second step comes back to it, so
        // both the switch and the wrap are covered.
        QTest::keyClick(frame_.get(), Qt::Key_F6, Qt::ControlModifier);
        QVERIFY(workspace->activeSubWindow() != console);
        QTest::keyClick(frame_.get(), Qt::Key_F6, Qt::ControlModifier);
        QCOMPARE(workspace->activeSubWindow(), console);
        // The console is active again at this point, so it is the child that Ctrl+F4 must close
        // while the card reader window remains.
        QTest::keyClick(frame_.get(), Qt::Key_F4, Qt::ControlModifier);
        QTRY_VERIFY(frame_->console_window() == nullptr);
        QCOMPARE(workspace->subWindowList().size(), 1);
    }

    // Ctrl+F4 is the one key that closes a child: the child's own menu keeps Close but no key
    // for it (on X11 it was Ctrl+W, which closed the card reader window and lost its log).
    void ctrl_w_leaves_the_child_open() {
        frame_->command(MenuCommand::Console);
        QApplication::setActiveWindow(frame_.get());
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        for (QMdiSubWindow* child : frame_->workspace()->subWindowList()) {
            frame_->workspace()->setActiveSubWindow(child);
            // The key is sent twice, to the focused widget inside the child and to the subwindow
            // itself, because a shortcut could be picked up by way of either.
            child->widget()->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
            QTest::keyClick(child, Qt::Key_W, Qt::ControlModifier);
            // The entries stay in the child's menu; only their shortcuts must be gone.
            for (const QAction* entry : child->systemMenu()->actions()) QVERIFY(entry->shortcuts().isEmpty());
        }
        // A close that one of the keys had started could still be waiting in the event queue.
        // Handling events first makes the count below catch it.
        QCoreApplication::processEvents();
        QCOMPARE(frame_->workspace()->subWindowList().size(), 2);
        QVERIFY(frame_->reader_window() != nullptr);

        // As an X11 desktop gives them: Ctrl+W first, so the key is not Ctrl+F4.
        QMdiSubWindow child;
        // This subwindow belongs to no workspace, so its menu still has the entries Qt gave it and
        // can be set up by hand as the desktop would do it.
        const QList<QAction*> entries = child.systemMenu()->actions();
        // The entry is found by part of its text because the label also carries a mnemonic mark.
        const auto close =
            std::find_if(entries.begin(), entries.end(), [](const QAction* a) { return a->text().contains("Close"); });
        QVERIFY(close != entries.end());
        (*close)->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
        // Called directly, so the removal is tested on both shortcuts whatever platform the test
        // runs on.
        remove_child_menu_keys(&child);
        QVERIFY((*close)->shortcuts().isEmpty());
    }

    void ctrl_shift_f6_activates_the_previous_child_and_f10_opens_the_menu() {
        frame_->command(MenuCommand::Console);
        // The second command must do nothing while the console exists; the count of two children
        // below confirms it.
        frame_->command(MenuCommand::Console);
        QApplication::setActiveWindow(frame_.get());
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        QMdiArea* workspace = frame_->workspace();
        const QList<QMdiSubWindow*> children = workspace->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(children.size(), 2);
        workspace->setActiveSubWindow(children[0]);
        // Going back from the first child wraps to the last. With two children the direction
        // cannot be told from the result, so this checks that the combination works and not which
        // way it goes.
        QTest::keyClick(frame_.get(), Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(workspace->activeSubWindow(), children[1]);
        QTest::keyClick(frame_.get(), Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(workspace->activeSubWindow(), children[0]);

        QTest::keyClick(frame_.get(), Qt::Key_F10);
        // The menu may open only after the key event has been handled, so the active entry is
        // waited for.
        QTRY_VERIFY(frame_->menuBar()->activeAction() != nullptr);
        QCOMPARE(frame_->menuBar()->activeAction(), frame_->menuBar()->actions().front());
        // While a popup is open it takes the keyboard, so Escape goes to the popup; it must not
        // stay open into the next test.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    }

    void a_minimised_child_chosen_in_the_window_list_is_restored() {
        frame_->command(MenuCommand::Console);
        QMdiSubWindow* reader = frame_->workspace()->subWindowList(QMdiArea::CreationOrder).front();
        // Choosing a window in the list has to do more than activate it: a child that is active
        // but still an icon would not be usable.
        reader->showMinimized();
        QVERIFY(reader->isMinimized());
        auto* windows = frame_->findChild<QMenu*>("menuWindows");
        QMetaObject::invokeMethod(windows, "aboutToShow");
        const QList<QAction*> entries = windows->actions();
        // The full label is matched, so the number is checked too: the card reader window was
        // created first and has to be entry 1.
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [](const QAction* a) { return a->text() == "&1 Pelmira"; });
        QVERIFY(entry != entries.end());
        (*entry)->trigger();
        QVERIFY(!reader->isMinimized());
        QCOMPARE(frame_->workspace()->activeSubWindow(), reader);
    }

    void children_come_back_inside_when_the_frame_shrinks() {
        frame_->resize(900, 700);
        // The resize reaches the workspace through the event loop. The child may be placed only
        // when the viewport is tall enough for it.
        QTRY_VERIFY(frame_->workspace()->viewport()->height() > 600);
        QMdiSubWindow* reader = frame_->workspace()->subWindowList().front();
        // The child ends at y = 400 + 200 = 600, which fits in a viewport taller than 600. Once
        // that is under 350, even its top edge at 400 lies outside, so it must be moved to be seen
        // at all.
        reader->setGeometry(300, 400, 300, 200);
        frame_->resize(900, 350);
        QTRY_VERIFY(frame_->workspace()->viewport()->height() < 350);
        QVERIFY2(
            frame_->workspace()->viewport()->rect().contains(reader->geometry()),
            qPrintable(
                QString("%1,%2 %3x%4").arg(reader->x()).arg(reader->y()).arg(reader->width()).arg(reader->height())));
    }

    void send_apdu_is_enabled_only_with_the_card_reader_window_active() {
        QMdiArea* workspace = frame_->workspace();
        // At first the only child is the card reader window; it is activated explicitly so that
        // the check does not depend on what opening the frame left active.
        workspace->setActiveSubWindow(workspace->subWindowList().front());
        QVERIFY(frame_->action(MenuCommand::SendApdu)->isEnabled());
        frame_->command(MenuCommand::Console);
        // A newly opened child becomes the active one, which is enough to turn the item gray.
        QCOMPARE(workspace->activeSubWindow()->widget(), static_cast<QWidget*>(frame_->console_window()));
        QVERIFY(!frame_->action(MenuCommand::SendApdu)->isEnabled());
        workspace->setActiveSubWindow(workspace->subWindowList(QMdiArea::CreationOrder).front());
        QVERIFY(frame_->action(MenuCommand::SendApdu)->isEnabled());
        workspace->setActiveSubWindow(workspace->subWindowList(QMdiArea::CreationOrder).front());
        frame_->command(MenuCommand::Close);
        // Waiting for the window to be gone makes the console the front of the list on the next
        // line.
        QTRY_VERIFY(frame_->reader_window() == nullptr);
        workspace->setActiveSubWindow(workspace->subWindowList().front());
        QTRY_VERIFY(!frame_->action(MenuCommand::SendApdu)->isEnabled());
    }

    void quit_closes_the_children_then_the_frame() {
        frame_->command(MenuCommand::Console);
        // Both commands must have the same effect, so the second round sets up again what the
        // first one closed.
        for (MenuCommand id : {MenuCommand::Quit, MenuCommand::ReaderQuit}) {
            // The first round must start with the frame on screen. The second starts with it
            // hidden by the first quit, so the condition lets that round pass.
            QVERIFY(frame_->isVisible() || id == MenuCommand::ReaderQuit);
            frame_->show();
            // The first quit closed the card reader window, so it is opened again to give the
            // second command a child to close.
            if (!frame_->reader_window()) frame_->command(MenuCommand::CardReader);
            frame_->command(id);
            QVERIFY(!frame_->isVisible());
            QTRY_COMPARE(frame_->workspace()->subWindowList().size(), 0);
        }
    }

    void send_apdu_reaches_only_the_card_reader_window() {
        frame_->command(MenuCommand::Console);
        QMdiSubWindow* console = frame_->workspace()->subWindowList().back();
        frame_->workspace()->setActiveSubWindow(console);
        bool opened = false;
        // If the command opened a modal dialog, its own event loop would run this timer, record
        // the dialog and end it; otherwise the test would hang in the command.
        QTimer::singleShot(0, qApp, [&opened] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                dialog->done(0);
            }
        });
        frame_->command(MenuCommand::SendApdu);
        // No dialog means no nested event loop, so the timer is run here. It must fire before the
        // test goes on, both to give "opened" its meaning and because the dialog opened next must
        // not be caught by it.
        QCoreApplication::processEvents();
        QVERIFY(!opened);

        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().front());
        QString name;
        // The timer has to be set before the command, which does not return until the dialog is
        // closed.
        QTimer::singleShot(0, qApp, [&name] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                name = dialog->objectName();
                dialog->done(0);
            }
        });
        frame_->command(MenuCommand::SendApdu);
        // The name stays empty if no dialog came up, so this comparison also proves that one was
        // opened.
        QCOMPARE(name, QString("comand"));
    }

    void frame_commands_open_their_dialogs() {
        const std::pair<MenuCommand, const char*> cases[] = {{MenuCommand::Debug, "DEBUG"},
                                                             {MenuCommand::Exec, "Script"},
                                                             {MenuCommand::Write, "Write"},
                                                             {MenuCommand::Read, "Read"},
                                                             {MenuCommand::About, "About2"}};
        for (const auto& [id, resource] : cases) {
            QString name;
            QString title;
            // Each round sets its own timer. It fires inside the dialog's event loop, reads what
            // is needed while the dialog still exists and then closes it with Escape.
            QTimer::singleShot(0, qApp, [&name, &title] {
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    name = dialog->objectName();
                    title = dialog->windowTitle();
                    QTest::keyClick(dialog, Qt::Key_Escape);
                }
            });
            frame_->command(id);
            QCOMPARE(name, QString(resource));
            // The name alone would not show that Escape had ended the dialog; no modal widget may
            // be left for the next round.
            QVERIFY(QApplication::activeModalWidget() == nullptr);
        }
    }

    void about_shows_the_program_name_and_ends_on_enter() {
        QString text;
        // The label is read before Return is sent, because the dialog may be destroyed once it has
        // ended.
        QTimer::singleShot(0, qApp, [&text] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            text = dialog->findChild<QLabel*>("labelName")->text();
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        frame_->command(MenuCommand::About);
        QCOMPARE(text, QString("Quorvik"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void prints_are_coalesced_into_few_refreshes() {
        OutputWindow* reader = frame_->reader_window();
        int refreshes = 0;
        // Each change of the document counts as one refresh, whether it adds one line or hundreds.
        connect(reader->view(), &QPlainTextEdit::textChanged, this, [&refreshes] { ++refreshes; });
        for (int k = 0; k < 2000; ++k) frame_->workbench()->log->reader_print("line %d\r\n", k);
        QCOMPARE(refreshes, 0);  // nothing is redrawn inside the prints
        // The event loop runs for the first time here, which lets the pending refresh bring in the
        // prints together.
        QTRY_VERIFY(reader->view()->toPlainText().endsWith("line 1999\n"));
        QVERIFY2(refreshes <= 4, qPrintable(QString::number(refreshes)));
        QCOMPARE(reader->view()->document()->blockCount(), 500);
        // The view is scrolled to the newest line.
        QCOMPARE(reader->view()->textCursor().position(), reader->view()->document()->characterCount() - 1);
    }

    void a_print_replaces_what_the_user_typed() {
        OutputWindow* reader = frame_->reader_window();
        QVERIFY(!reader->view()->isReadOnly());
        frame_->workbench()->log->reader_print("first\r\n");
        QTRY_COMPARE(reader->view()->toPlainText(), QString("first\n"));
        // Typing changes the view only, not the store behind it, so the next refresh has to remove
        // it instead of appending to it.
        reader->view()->insertPlainText("typed by hand");
        frame_->workbench()->log->reader_print("second");
        QTRY_COMPARE(reader->view()->toPlainText(), QString("first\nsecond"));
    }

    // Each refresh applies only what changed; whatever the mix, the view ends up showing
    // exactly the store, scrolled to its end.
    void view_follows_the_store_through_appends_scrolls_and_edits() {
        OutputWindow* reader = frame_->reader_window();
        QPlainTextEdit* view = reader->view();
        workbench::LineStore& log = *frame_->workbench()->log;
        // The fixed seed gives the same sequence of numbers in each run, so a failure can be
        // repeated.
        std::mt19937 random(11);
        // The pieces aim at the boundaries between writes: "\r" and "\n" may arrive apart, and C3
        // and A9 form one character only when they meet. The 700 line breaks exceed the 500 lines
        // the view holds, so a single write can push out the whole text.
        const std::string pieces[] = {"\r\n",
                                      "\n",
                                      "Adr=0000 ",
                                      "\r",
                                      std::string(150, 'w') + "\r\n",
                                      "\xC3",
                                      "\xA9\x81\xFF",
                                      "x\ny\nz",
                                      std::string(700, '\n'),
                                      ""};
        for (int round = 0; round < 60; ++round) {
            const int prints = static_cast<int>(random() % 30);
            for (int k = 0; k < prints; ++k) log.reader_write(pieces[random() % std::size(pieces)]);
            // This holds in rounds 3, 10, 17 and so on up to 59. The even ones insert text with a
            // line break and the odd ones delete a block, so the view differs from the store in
            // both directions.
            if (round % 7 == 3) {
                // The user types somewhere, or deletes a line.
                QTextCursor cursor(view->document());
                // The remainder lies between 0 and characterCount() - 1, which is exactly the
                // range of valid positions, even in an empty document.
                cursor.setPosition(
                    static_cast<int>(random() % static_cast<unsigned>(view->document()->characterCount())));
                if (round % 2 == 0) {
                    cursor.insertText("typed\nby hand");
                } else {
                    cursor.select(QTextCursor::BlockUnderCursor);
                    cursor.removeSelectedText();
                }
            }
            // A round may draw no prints, or none after the user's edit that change the text. This
            // write adds nothing but makes sure that a write follows the edit, so that the view is
            // brought back to the store.
            log.reader_write("");
            // Taken after the last write, so the text no longer changes while the view is being
            // polled.
            const QString expected = display_text(log.joined_text());
            QTRY_COMPARE(uitest::raw_text(view), expected);
            // The end must be reached after edits in the middle as well, which moved neither the
            // store nor its end.
            QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
            QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        }
    }

    void display_text_shows_line_ends_and_hides_lone_carriage_returns() {
        // In the last case the literal is split before "B" because B is a hexadecimal digit and
        // would otherwise be read as part of the \x80 escape. FF becomes U+00FF and 80 becomes the
        // euro sign.
        const std::pair<std::string, QString> cases[] = {
            {"abc\r\ndef", "abc\ndef"},
            {"a\rb\r\n", "ab\n"},
            {"", ""},
            {"caf\xC3\xA9", QString::fromUtf8("caf\xC3\xA9")},
            // Card bytes that are not UTF-8 show as their Windows-1252 characters.
            {"A\xFF\x80"
             "B",
             QString::fromUtf8("A\xC3\xBF\xE2\x82\xAC"
                               "B")},
        };
        for (const auto& [joined, shown] : cases) QCOMPARE(display_text(joined), shown);
    }

    void font_cancel_applies_the_shared_font_only_after_an_ok() {
        frame_->command(MenuCommand::Console);
        OutputWindow* reader = frame_->reader_window();
        OutputWindow* console = frame_->console_window();
        const QFont reader_start = reader->view()->font();
        // Dumps line up: the log starts in the system's fixed-width font.
        QCOMPARE(reader_start, QFontDatabase::systemFont(QFontDatabase::FixedFont));
        QCOMPARE(console->view()->font(), reader_start);

        // Stands for the user's reply: empty means Cancel, a font means OK. The picker holds it by
        // reference, so changing it here changes the next reply.
        std::optional<QFont> answer;
        QList<QFont> starts;
        OutputWindow::set_font_picker([&answer, &starts](const QFont& start, QWidget*) {
            starts << start;
            return answer;
        });

        answer.reset();
        // With no font chosen yet in either window, Cancel has nothing to fall back on.
        reader->font_command();  // cancel, never chosen: nothing changes
        QVERIFY(!reader->font_chosen());
        QCOMPARE(reader->view()->font(), reader_start);

        QFont first("Monospace", 13);
        answer = first;
        reader->font_command();
        QVERIFY(reader->font_chosen());
        QCOMPARE(reader->view()->font().pointSize(), 13);

        QFont second("Serif", 17);
        answer = second;
        console->font_command();
        // The OK in the console also becomes the latest choice for both windows, although the card
        // reader window's view keeps 13 points until its next font command.
        QCOMPARE(console->view()->font().pointSize(), 17);
        QCOMPARE(reader->view()->font().pointSize(), 13);  // each window keeps its own font

        answer.reset();
        reader->font_command();  // cancel after an OK: the latest OK of either window
        QCOMPARE(reader->view()->font().pointSize(), 17);

        // "Font" from the menu reaches the active child.
        answer = QFont("Sans", 9);
        // The last child in creation order is the console, so the menu command must change that
        // one and leave the other view at 17 points.
        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().back());
        frame_->command(MenuCommand::Font);
        QCOMPARE(console->view()->font().pointSize(), 9);
        QCOMPARE(reader->view()->font().pointSize(), 17);

        // Each picker opened at the font its view showed then.
        QCOMPARE(starts.size(), 5);
        QCOMPARE(starts[0], reader_start);
        QCOMPARE(starts[1], reader_start);
        QCOMPARE(starts[2], reader_start);  // the console's view, still at the start
        QCOMPARE(starts[3].pointSize(), 13);
        QCOMPARE(starts[4].pointSize(), 17);
    }

    // Find reads the view only: Ctrl+F opens the bar, Enter and F3 go to the next match,
    // Shift+F3 to the previous one, both round the ends; Escape closes it.
    void find_goes_through_the_matches_in_the_active_output_window() {
        OutputWindow* reader = frame_->reader_window();
        workbench::LineStore& log = *frame_->workbench()->log;
        // The lines with k = 7, 107 and 207 become matches. 300 lines stay under the 500 the view
        // holds, so none of them is dropped.
        for (int k = 0; k < 300; ++k) log.reader_print(k % 100 == 7 ? "match %d\r\n" : "line %d\r\n", k);
        QTRY_VERIFY(reader->view()->toPlainText().endsWith("line 299\n"));
        QApplication::setActiveWindow(frame_.get());
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        frame_->workspace()->setActiveSubWindow(frame_->workspace()->subWindowList().front());
        // Ctrl+F belongs to the output window, so the view must have the focus for the key to find
        // its bar.
        reader->view()->setFocus();
        QTest::keyClick(reader->view(), Qt::Key_F, Qt::ControlModifier);
        FindBar* bar = reader->find_bar();
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bar->field()));
        QTest::keyClicks(bar->field(), "match");
        // Finding a match selects it, so the block at the text cursor is the line that holds it.
        auto selected_line = [reader] { return reader->view()->textCursor().block().text(); };
        QTest::keyClick(bar->field(), Qt::Key_Return);  // from the end: round to the first
        QCOMPARE(selected_line(), QString("match 7"));
        // A view that still followed the end would jump away from the match at the next print.
        QVERIFY(!reader->view()->follows_the_end());
        QTest::keyClick(bar->field(), Qt::Key_F3);
        QCOMPARE(selected_line(), QString("match 107"));
        QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(selected_line(), QString("match 7"));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);  // round to the last
        QCOMPARE(selected_line(), QString("match 207"));
        // The view stays where Find put it while the log grows.
        log.reader_print("more\r\n");
        QTRY_VERIFY(reader->view()->toPlainText().endsWith("more\n"));
        QCOMPARE(selected_line(), QString("match 207"));

        bar->field()->setText("nowhere");
        // Called directly to see its return value. A failed search must leave the earlier
        // selection alone and say so in the label.
        QVERIFY(!bar->find());
        QCOMPARE(bar->findChild<QLabel*>("findOutcome")->text(), QString("Not found"));
        QCOMPARE(selected_line(), QString("match 207"));
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        // The focus must return to the view; otherwise the next keys would go to a hidden field.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(reader->view()));
    }

    void save_log_as_writes_the_view_and_reports_a_failure() {
        OutputWindow* reader = frame_->reader_window();
        // The store gets "\r\n", but the saved file must hold what the view shows, which is "\n"
        // alone, encoded as UTF-8.
        frame_->workbench()->log->reader_print("first \xC3\xA9\r\nsecond\r\n");
        QTRY_COMPARE(reader->view()->toPlainText(), QString::fromUtf8("first \xC3\xA9\nsecond\n"));
        std::optional<QString> answer = dir_.filePath("saved.txt");
        OutputWindow::set_save_path_picker([&answer](QWidget*) { return answer; });
        QVERIFY(reader->save_log_as());
        QCOMPARE(uitest::read_file(answer->toStdString()), std::string("first \xC3\xA9\nsecond\n"));

        // The folder does not exist, so the file cannot be opened for writing; the message must
        // tell the user which path failed.
        answer = dir_.filePath("no/such/folder/saved.txt");
        QString message;
        // The answer to the message box is prepared before the save, which waits until the box is
        // closed.
        uitest::drive_next_message_box([&message](QMessageBox& box) {
            message = box.text();
            box.accept();
        });
        QVERIFY(!reader->save_log_as());
        QVERIFY2(message.contains("no/such/folder/saved.txt"), qPrintable(message));
        // An empty answer is a cancelled picker. It returns false as a failure does, but no reply
        // to a message box is prepared because none should appear.
        answer.reset();
        QVERIFY(!reader->save_log_as());
        // The picker is static and refers to the local "answer", so it must be removed before that
        // variable goes out of scope.
        OutputWindow::set_save_path_picker({});
    }

    void without_a_logo_the_workspace_is_plain() {
        // This relies on running before the tests that write a bitmap to the logo path in dir_,
        // since those files stay for the rest of the run.
        QVERIFY(frame_->workspace()->logo().isNull());
        QVERIFY(!frame_->logo_frame_size().isValid());
    }

    void logo_sets_the_frame_size_capped_at_the_screen() {
        struct Case {
            QSize logo;
            QSize decorations;
            QSize screen;
            QSize frame;
        };
        // Each side is the logo plus the decorations, limited to the screen: 300 + 10 = 310 and
        // 200 + 40 = 240. The sides are capped separately, so 1014 + 10 = 1024 just fits while the
        // height stays 240, and 1013 + 10 = 1023 stays one pixel below the cap.
        const Case cases[] = {
            {{300, 200}, {10, 40}, {1024, 768}, {310, 240}},
            {{1014, 200}, {10, 40}, {1024, 768}, {1024, 240}},  // exactly as wide as the screen
            {{2000, 2000}, {10, 40}, {1024, 768}, {1024, 768}},
            {{1013, 727}, {10, 40}, {1024, 768}, {1023, 767}},
        };
        for (const Case& c : cases) QCOMPARE(frame_size_for_logo(c.logo, c.decorations, c.screen), c.frame);

        // The logo is read when a frame is built, so each step drops the old frame, writes the
        // file and opens a new one.
        frame_.reset();
        FrameOptions options = quiet_options(dir_);
        uitest::write_file(options.logo_path, uitest::make_bmp(64, 48));
        frame_ = open_frame(options);
        QVERIFY(!frame_->workspace()->logo().isNull());
        QCOMPARE(frame_->workspace()->logo().size(), QSize(64, 48));
        // The menu bar and the status bar take height from the workspace, so the frame must be
        // taller by both for the picture to fit. They add nothing to the width.
        const int menu = frame_->menuBar()->sizeHint().height() + frame_->statusBar()->sizeHint().height();
        QCOMPARE(frame_->logo_frame_size(), QSize(64, 48 + menu));

        const QSize screen = QGuiApplication::primaryScreen()->size();
        frame_.reset();
        uitest::write_file(options.logo_path, uitest::make_bmp(screen.width() + 50, 40, 1));
        frame_ = open_frame(options);
        QCOMPARE(frame_->logo_frame_size(), QSize(screen.width(), 40 + menu));
        // Only the frame is capped at the screen; the picture itself keeps all its pixels.
        QCOMPARE(frame_->workspace()->logo().width(), screen.width() + 50);

        frame_.reset();
        uitest::write_file(options.logo_path, "BM\x0e\0\0\0");  // declares an empty block
        frame_ = open_frame(options);
        // A file that yields no picture must end in the same state as no file at all.
        QVERIFY(frame_->workspace()->logo().isNull());
        QVERIFY(!frame_->logo_frame_size().isValid());
    }

    void logo_pixels_are_taken_from_after_the_colour_table() {
        // The byte strings below contain zeros, so they are built with an explicit length; without
        // it they would end at the first zero.
        struct Case {
            const char* what;
            std::string file;
            QSize size;
            std::vector<std::pair<QPoint, QRgb>> pixels;  // top-left origin
        };
        // Entries are stored as blue, green, red and a zero byte. 0x00FF0000, low byte first, is
        // 00 00 FF 00 and thus red; 0x000000FF is blue. The other entries are grey, so an index
        // read from the wrong place shows up as a wrong colour.
        std::string table16;
        for (std::uint32_t k = 0; k < 16; ++k)
            put(table16, k == 3 ? 0x00FF0000u : k == 15 ? 0x000000FFu : 0x00808080u, 4);
        // Rows come bottom first and are padded to 4 bytes, so the first 8 bytes of the 24-bit
        // case are row 1. In the 8-bit case the pixels start at 14 + 40 + 16 * 4 = 118, not after
        // a full table of 256 entries. In the short-header case they start at 14 + 12 + 2 * 3 =
        // 32, and 0x80 has the bits 1 and 0: entry 1, green, then entry 0, black.
        const Case cases[] = {
            {"24 bits, no table",
             bitmap_file(info_header(2, 2, 24, 0) +
                         std::string("\x00\x00\xFF\x00\xFF\x00\0\0\xFF\x00\x00\xFF\xFF\xFF\0\0", 16)),
             {2, 2},
             {{{0, 1}, qRgb(255, 0, 0)},
              {{1, 1}, qRgb(0, 255, 0)},
              {{0, 0}, qRgb(0, 0, 255)},
              {{1, 0}, qRgb(255, 255, 255)}}},
            {"8 bits, 16 colours used",
             bitmap_file(info_header(2, 1, 8, 16) + table16 + std::string("\x03\x0F\0\0", 4)),
             {2, 1},
             {{{0, 0}, qRgb(255, 0, 0)}, {{1, 0}, qRgb(0, 0, 255)}}},
            {"short header, 3-byte entries",
             bitmap_file(core_header(2, 1, 1) + std::string("\x00\x00\x00\x00\xFF\x00", 6) +
                         std::string("\x80\0\0\0", 4)),
             {2, 1},
             {{{0, 0}, qRgb(0, 255, 0)}, {{1, 0}, qRgb(0, 0, 0)}}},
        };
        // The name differs from the logo path in the options, so this file does not become the
        // logo of frames built by later tests.
        const std::string path = dir_.filePath("logo.bmp").toStdString();
        for (const Case& c : cases) {
            uitest::write_file(path, c.file);
            const LogoImage logo = read_logo_image(path);
            QVERIFY2(logo.present, c.what);
            // The size is reported twice, in the fields and by the decoded image, and both must
            // agree with the header.
            QCOMPARE(QSize(logo.width, logo.height), c.size);
            QCOMPARE(logo.image.size(), c.size);
            for (const auto& [at, colour] : c.pixels) {
                QVERIFY2(logo.image.pixel(at) == colour,
                         qPrintable(QString("%1 at %2,%3").arg(c.what).arg(at.x()).arg(at.y())));
            }
        }
    }

    void logo_is_painted_stretched_over_the_workspace() {
        frame_.reset();
        FrameOptions options = quiet_options(dir_);
        uitest::write_file(options.logo_path, uitest::make_bmp(8, 8));
        frame_ = open_frame(options);
        // The size is changed after the frame has fitted itself to the 8x8 picture, so the
        // workspace is far larger than the logo and has to stretch it.
        frame_->resize(500, 400);
        // The card reader window would cover part of the picture, so the workspace is emptied
        // before it is grabbed.
        frame_->command(MenuCommand::CloseAll);
        QTRY_COMPARE(frame_->workspace()->subWindowList().size(), 0);
        const QImage shot = frame_->workspace()->viewport()->grab().toImage();
        QCOMPARE(shot.size(), frame_->workspace()->viewport()->size());
        const QImage& logo = frame_->workspace()->logo();
        // Each corner of the workspace shows the matching corner of the picture.
        const QPoint shot_corners[] = {
            {1, 1}, {shot.width() - 2, 1}, {1, shot.height() - 2}, {shot.width() - 2, shot.height() - 2}};
        // The picture is 8 pixels wide and high, so its corners are at 0 and 7. The order matches
        // the corners of the shot: top left, top right, bottom left, bottom right.
        const QPoint logo_corners[] = {{0, 0}, {7, 0}, {0, 7}, {7, 7}};
        for (int k = 0; k < 4; ++k) {
            const QColor got = shot.pixelColor(shot_corners[k]);
            const QColor want = logo.pixelColor(logo_corners[k]);
            // The sum over the three channels can reach 765. A limit of 60 allows for the blending
            // that scaling may do near the edges.
            const int distance = std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                                 std::abs(got.blue() - want.blue());
            QVERIFY2(distance < 60, qPrintable(QString("corner %1").arg(k)));
        }
    }

private:
    // Declared before frame_ and therefore destroyed after it, so the files are not removed while
    // a frame still exists.
    QTemporaryDir dir_;
    // Tests that need other options or another size reset this and build their own frame;
    // cleanup() destroys whichever one is left.
    std::unique_ptr<MainWindow> frame_;
};

// Creates the QApplication that widgets need and runs the tests. The generated file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(FrameTest)
#include "ui_frame_test.moc"
