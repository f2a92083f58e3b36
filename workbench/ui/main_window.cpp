#include "main_window.h"

#include "about_dialog.h"
#include "console_window.h"
#include "debug_dialog.h"
#include "kit_icon.h"
#include "logo_image.h"
#include "logo_workspace.h"
#include "read_dialog.h"
#include "reader_window.h"
#include "script_dialog.h"
#include "write_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace workbench::ui {

namespace {

// The frame's size on a screen the window system does not describe: larger than any
// logo's 16-bit size plus decorations, so the logo alone decides.
constexpr int kUnknownScreenSide = 1 << 15;
// How soon after a change of the card link the status bar shows it.
constexpr std::chrono::milliseconds kLinkStatusSample{100};
// Time for the window system to put its decorations around a newly shown frame.
constexpr std::chrono::milliseconds kDecorationDelay{200};

struct MenuItem {
    const char* text;  // nullptr for a separator
    MenuCommand command;
};

constexpr MenuItem kSeparator{nullptr, MenuCommand{}};

struct Popup {
    const char* object_name;
    const char* title;
    std::vector<MenuItem> items;
};

}  // namespace

void remove_child_menu_keys(QMdiSubWindow* child) {
    // The child's own menu gives its Close the desktop's close keys (Ctrl+F4, and first
    // Ctrl+W on X11 desktops): the first would make the frame's shortcut ambiguous, and the
    // second would drop the card link and its log at a slip of the hand. The menu items stay,
    // without keys.
    for (QAction* entry : child->systemMenu()->actions()) {
        if (!entry->shortcuts().isEmpty()) entry->setShortcuts({});
    }
}

MainWindow::MainWindow(FrameOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      workbench_(std::make_shared<Workbench>(options_.workbench)),
      workspace_(new LogoWorkspace(this)) {
    workbench_->chooser.set_chooser(&chooser_);
    setObjectName("Quorvik");
    setWindowTitle("Quorvik");
    setWindowIcon(kit_icon());
    setCentralWidget(workspace_);
    build_menu();
    add_mdi_keys();
    build_status_bar();
    // A frame narrower than its menu would hide items behind an extension button; as wide
    // as the menu bar's one row, every item stays in reach.
    setMinimumWidth(menuBar()->sizeHint().width());
    load_logo_and_size();
    connect(workspace_, &QMdiArea::subWindowActivated, this, &MainWindow::update_send_apdu);
    update_send_apdu();
}

MainWindow::~MainWindow() {
    // Another owner of the link may outlive the frame (a script run).
    workbench_->link->set_status_listener({});
    // The chooser is a member; a detached dialog must not reach it once the frame is gone.
    workbench_->chooser.set_chooser(nullptr);
    // The children go after the members: their last signals must not reach the frame.
    for (QObject* child : workspace_->findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
    disconnect(workspace_, nullptr, this, nullptr);
}

void MainWindow::build_menu() {
    menuBar()->setObjectName("MENU1");
    // Each label carries its mnemonic's '&'; the shown text is the label without it.
    const Popup popups[] = {
        {"menuReaderSetup",
         "&Reader",
         {kSeparator,
          {"&Font", MenuCommand::Font},
          {"&Debug", MenuCommand::Debug},
          {"&QUIT", MenuCommand::ReaderQuit}}},
        {"menuWindows",
         "&Windows",
         {{"&Tile", MenuCommand::Tile},
          {"&Cascade", MenuCommand::Cascade},
          {"A&rrange", MenuCommand::Arrange},
          kSeparator,
          {"C&lose", MenuCommand::Close},
          {"Close&All", MenuCommand::CloseAll},
          kSeparator,
          {"&Quit", MenuCommand::Quit}}},
        {"menuNew", "&New", {{"&Console", MenuCommand::Console}, {"Card&Reader", MenuCommand::CardReader}}},
        {"menuReader",
         "R&eader",
         {{"&SendApdu", MenuCommand::SendApdu}, {"&Write", MenuCommand::Write}, {"&Read", MenuCommand::Read}}},
        {"menuScript", "&Script", {{"&Exec", MenuCommand::Exec}}},
    };
    for (const Popup& popup : popups) {
        QMenu* menu = menuBar()->addMenu(popup.title);
        menu->setObjectName(popup.object_name);
        for (const MenuItem& item : popup.items) {
            if (item.text == nullptr) {
                menu->addSeparator();
                continue;
            }
            QAction* entry = menu->addAction(item.text);
            entry->setObjectName(action_name(item.command));
            actions_[item.command] = entry;
            connect(entry, &QAction::triggered, this, [this, id = item.command] { command(id); });
        }
        if (std::string_view(popup.object_name) == "menuWindows") window_menu_ = menu;
    }
    QAction* about = menuBar()->addAction("&About");
    about->setObjectName(action_name(MenuCommand::About));
    actions_[MenuCommand::About] = about;
    connect(about, &QAction::triggered, this, [this] { command(MenuCommand::About); });

    window_list_separator_ = window_menu_->addSeparator();
    connect(window_menu_, &QMenu::aboutToShow, this, &MainWindow::update_window_list);
    update_window_list();
}

void MainWindow::build_status_bar() {
    link_status_ = new QLabel(this);
    link_status_->setObjectName("linkStatus");
    statusBar()->addWidget(link_status_);
    // The link tells of each change from whichever thread made it; the label takes a sample
    // on the window thread a moment later, once for however many changes came meanwhile.
    link_status_timer_.setSingleShot(true);
    link_status_timer_.setInterval(kLinkStatusSample);
    connect(&link_status_timer_, &QTimer::timeout, this, &MainWindow::show_link_status);
    workbench_->link->set_status_listener([this, sampler = link_status_sampler_, link = workbench_->link.get()] {
        if (!sampler->changed(link->status())) return;
        QMetaObject::invokeMethod(
            this, [this] { link_status_timer_.start(); }, Qt::QueuedConnection);
    });
    show_link_status();
}

void MainWindow::show_link_status() {
    const LinkStatusSampler::Sample sample = link_status_sampler_->sample(workbench_->link->status());
    const std::string_view text = link_status_text(sample.shown);
    link_status_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (sample.look_again) link_status_timer_.start();
}

void MainWindow::add_mdi_keys() {
    auto* close_child = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this);
    connect(close_child, &QShortcut::activated, this, [this] { command(MenuCommand::Close); });
    auto* next_child = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6), this);
    connect(next_child, &QShortcut::activated, workspace_, &QMdiArea::activateNextSubWindow);
    auto* previous_child = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6), this);
    connect(previous_child, &QShortcut::activated, workspace_, &QMdiArea::activatePreviousSubWindow);
    // F10 opens the menu bar at its first popup, as on other desktops.
    auto* open_menu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(open_menu, &QShortcut::activated, this, [this] {
        const QList<QAction*> popups = menuBar()->actions();
        if (!popups.isEmpty()) menuBar()->setActiveAction(popups.front());
    });
}

void MainWindow::update_window_list() {
    // The entries after the fixed items list the child windows. They carry no command
    // numbers, so none can collide with "SendApdu".
    const QList<QAction*> entries = window_menu_->actions();
    bool past_separator = false;
    for (QAction* entry : entries) {
        if (past_separator) {
            window_menu_->removeAction(entry);
            entry->deleteLater();
        }
        if (entry == window_list_separator_) past_separator = true;
    }
    const QList<QMdiSubWindow*> children = workspace_->subWindowList(QMdiArea::CreationOrder);
    window_list_separator_->setVisible(!children.isEmpty());
    int number = 1;
    for (QMdiSubWindow* child : children) {
        QAction* entry = window_menu_->addAction(QString("&%1 %2").arg(number++).arg(child->windowTitle()));
        entry->setCheckable(true);
        entry->setChecked(child == workspace_->activeSubWindow());
        QPointer<QMdiSubWindow> target = child;
        connect(entry, &QAction::triggered, this, [this, target] {
            if (!target) return;
            // A minimised child chosen from the list comes back to its normal size.
            if (target->isMinimized()) target->showNormal();
            workspace_->setActiveSubWindow(target);
        });
    }
}

void MainWindow::update_send_apdu() {
    // Only the card reader window answers it; with any other window active it would do nothing.
    QMdiSubWindow* active = workspace_->activeSubWindow();
    action(MenuCommand::SendApdu)->setEnabled(active != nullptr && active == reader_);
}

void MainWindow::load_logo_and_size() {
    const LogoImage logo = read_logo_image(options_.logo_path);
    if (!logo.present) {
        // The window system's default size for a new top-level window.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->availableSize() * 3 / 4);
        return;
    }
    logo_size_ = QSize(logo.width, logo.height);
    apply_logo_size();
    workspace_->set_logo(logo.image);
}

void MainWindow::apply_logo_size() {
    // Borders and caption are known once the window system has decorated the frame (none
    // before it is shown); the menu bar's height is known now.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
    // The workspace lies between the menu bar and the status bar.
    const int bars_height = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    const QSize decorations(margins.left() + margins.right(), margins.top() + margins.bottom() + bars_height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screen_size = screen != nullptr ? screen->size() : QSize(kUnknownScreenSide, kUnknownScreenSide);
    const QSize frame = frame_size_for_logo(logo_size_, decorations, screen_size);
    logo_frame_size_ = frame;
    resize(frame.width() - margins.left() - margins.right(), frame.height() - margins.top() - margins.bottom());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (logo_size_.isValid() && !sized_with_decorations_) {
        sized_with_decorations_ = true;
        // Once more after the window system has put its decorations around the frame.
        QTimer::singleShot(kDecorationDelay, this, [this] {
            if (frameGeometry().size() == geometry().size()) return;
            apply_logo_size();
            // The card reader window opened in the larger undecorated frame.
            workspace_->keep_children_inside();
        });
    }
}

OutputWindow* MainWindow::console_window() const {
    return console_ ? qobject_cast<OutputWindow*>(console_->widget()) : nullptr;
}

OutputWindow* MainWindow::reader_window() const {
    return reader_ ? qobject_cast<OutputWindow*>(reader_->widget()) : nullptr;
}

QAction* MainWindow::action(MenuCommand command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

OutputWindow* MainWindow::active_child() const {
    QMdiSubWindow* active = workspace_->activeSubWindow();
    return active != nullptr ? qobject_cast<OutputWindow*>(active->widget()) : nullptr;
}

QMdiSubWindow* MainWindow::add_child(OutputWindow* child, MenuCommand opened_by) {
    QMdiSubWindow* window = workspace_->addSubWindow(child);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowIcon(kit_icon());
    remove_child_menu_keys(window);
    workspace_->place_new_child(window);
    QAction* item = action(opened_by);
    item->setEnabled(false);
    // The item is enabled again by the window's end, whichever way it is closed.
    connect(window, &QObject::destroyed, item, [item] { item->setEnabled(true); });
    window->show();
    return window;
}

void MainWindow::open_console() {
    auto* console = new ConsoleWindow(workbench_->log);
    console_ = add_child(console, MenuCommand::Console);
    console->greet();
}

void MainWindow::open_card_reader() {
    reader_ = add_child(new ReaderWindow(workbench_), MenuCommand::CardReader);
    connect(reader_, &QObject::destroyed, this, &MainWindow::update_send_apdu, Qt::QueuedConnection);
    update_send_apdu();
}

void MainWindow::close_all_children() {
    for (QMdiSubWindow* child : workspace_->subWindowList(QMdiArea::CreationOrder)) {
        if (child->isMinimized() || child->isMaximized()) child->showNormal();
        child->close();
    }
}

template <typename Dialog>
void MainWindow::run_dialog() {
    Dialog dialog(workbench_, this);
    dialog.exec();
}

void MainWindow::command(MenuCommand command) {
    switch (command) {
    case MenuCommand::Console:
        if (!console_) open_console();
        return;
    case MenuCommand::CardReader:
        if (!reader_) open_card_reader();
        return;
    case MenuCommand::Close:
        if (QMdiSubWindow* active = workspace_->activeSubWindow()) active->close();
        return;
    case MenuCommand::CloseAll: close_all_children(); return;
    case MenuCommand::Tile: workspace_->tileSubWindows(); return;
    case MenuCommand::Cascade: workspace_->cascade_children(); return;
    case MenuCommand::Arrange: workspace_->arrange_icons(); return;
    case MenuCommand::Quit:
    case MenuCommand::ReaderQuit: close(); return;
    case MenuCommand::Debug: run_dialog<DebugDialog>(); return;
    case MenuCommand::Exec: {
        ScriptDialog dialog(workbench_, this);
        dialog.exec();
        if (dialog.run()) last_script_run_ = dialog.run();
        return;
    }
    case MenuCommand::Write: run_dialog<WriteDialog>(); return;
    case MenuCommand::Read: run_dialog<ReadDialog>(); return;
    case MenuCommand::About: {
        AboutDialog dialog(this);
        dialog.exec();
        return;
    }
    default:
        if (OutputWindow* child = active_child()) child->handle_command(command_number(command));
        return;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    close_all_children();
    bool child_left = false;
    for (QMdiSubWindow* child : workspace_->subWindowList()) {
        if (child->isVisible()) child_left = true;
    }
    if (child_left) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace workbench::ui
