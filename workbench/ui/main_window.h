#pragma once
// The frame "Quorvik": menu "MENU1", the workspace of child windows with the logo, the
// frame commands, the modal dialogs it opens, and a status bar with the card link's state.

#include "menu_command.h"
#include "qt_chooser.h"

#include "workbench/core/link_status_sampler.h"
#include "workbench/core/workbench.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMdiSubWindow;

namespace workbench::ui {

class LogoWorkspace;
class OutputWindow;

// The frame's Ctrl+F4 is the one key that closes a child: takes every key off the child's
// own window menu.
void remove_child_menu_keys(QMdiSubWindow* child);

struct FrameOptions {
    WorkbenchSettings workbench;  // the card emulator's endpoint, the start-up script
    std::string logo_path = kLogoFile;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(FrameOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Carries out one frame command; the ones the frame does not know go to the active
    // child window.
    void command(MenuCommand command);

    // The menu item of that command (nullptr for none).
    QAction* action(MenuCommand command) const;
    LogoWorkspace* workspace() const { return workspace_; }
    // The open child windows of each kind, or nullptr.
    OutputWindow* console_window() const;
    OutputWindow* reader_window() const;
    const std::shared_ptr<Workbench>& workbench() const { return workbench_; }
    // The run the Script dialog started last, if any.
    std::shared_ptr<ScriptRun> last_script_run() const { return last_script_run_; }
    // The size the frame was given from the logo, when there was one.
    QSize logo_frame_size() const { return logo_frame_size_; }

    // Restores and closes every child window; each one agrees.
    void close_all_children();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_menu();
    // The status bar shows the card link's state (link_status_text).
    void build_status_bar();
    void show_link_status();
    // Ctrl+F4 closes the active child window, Ctrl+F6 and Ctrl+Shift+F6 activate the next and
    // the previous one; F10 opens the menu bar.
    void add_mdi_keys();
    void load_logo_and_size();
    void apply_logo_size();
    void update_window_list();
    // SendApdu is enabled only while the card reader window is the active child.
    void update_send_apdu();
    QMdiSubWindow* add_child(OutputWindow* child, MenuCommand opened_by);
    // Runs the modal dialog over the frame until it ends.
    template <typename Dialog>
    void run_dialog();
    OutputWindow* active_child() const;
    void open_console();
    void open_card_reader();

    FrameOptions options_;
    std::shared_ptr<Workbench> workbench_;
    QtChooser chooser_;
    std::shared_ptr<ScriptRun> last_script_run_;
    LogoWorkspace* workspace_;
    QMenu* window_menu_ = nullptr;
    QAction* window_list_separator_ = nullptr;
    std::map<MenuCommand, QAction*> actions_;
    QLabel* link_status_ = nullptr;
    // Shared with the link's listener, which may run on another thread after the frame.
    std::shared_ptr<LinkStatusSampler> link_status_sampler_ = std::make_shared<LinkStatusSampler>();
    QTimer link_status_timer_;
    QPointer<QMdiSubWindow> console_;
    QPointer<QMdiSubWindow> reader_;
    QSize logo_size_;
    QSize logo_frame_size_;
    bool sized_with_decorations_ = false;
};

}  // namespace workbench::ui
