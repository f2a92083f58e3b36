#pragma once
// What the console window and the card reader window share: a text view over the whole
// client area showing the shared log, refreshed at most once per event-loop pass however
// fast the log grows, each refresh costing what changed since the last, and the font
// command. Beside them, additions that only read the view: Find (Ctrl+F, F3 and Shift+F3)
// and "Save log as..." (the view's text to a file), both also in the view's context menu,
// and the context menu's "Decode" (the selection's bytes read in a dialog).

#include "workbench/core/line_store.h"
#include "workbench/ui/log_view.h"

#include <QFont>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace workbench::ui {

class FindBar;

class OutputWindow : public QWidget, public TextView {
    Q_OBJECT
public:
    // Shows a font picker starting from the given font; the picked font, or none on cancel.
    using FontPicker = std::function<std::optional<QFont>(const QFont& start, QWidget* owner)>;
    // Asks where to save the log; none on cancel.
    using SavePathPicker = std::function<std::optional<QString>(QWidget* owner)>;

    explicit OutputWindow(std::shared_ptr<LineStore> log, QWidget* parent = nullptr);
    ~OutputWindow() override;

    LogView* view() const { return view_; }
    FindBar* find_bar() const { return find_bar_; }

    // The frame's commands that reach the active child ("Font" and "SendApdu").
    virtual void handle_command(int id);

    // The font command: pick a font, starting at the view's own; after OK, or after a cancel
    // in a window that had an OK before, the shared font description (the latest OK in
    // either window) is applied to this window's view.
    void font_command();
    bool font_chosen() const { return font_chosen_; }

    // "Save log as...": asks for a file and writes the view's text to it, as UTF-8 with LF
    // line ends; a failure is shown in a message box. False when nothing was saved.
    bool save_log_as();
    // Replaces the save chooser (tests); an empty function restores the standard one.
    static void set_save_path_picker(SavePathPicker picker);

    // "Decode": a dialog with the bytes of selected (the view's selection) read every way
    // they make sense.
    void decode_selection(const QString& selected);

    // The one font description both windows' pickers fill.
    static QFont& shared_font();
    // Replaces the picker (tests); an empty function restores the standard font dialog.
    static void set_font_picker(FontPicker picker);

    // Callable from any thread: the log changed, refresh soon on the window thread.
    void text_changed() override;
    // Shows the log as it is now, applying only what changed since the last refresh (the
    // whole text when the user edited the view). The coalesced refresh runs this.
    void refresh();

protected:
    LineStore& log() { return *log_; }

private:
    void schedule_refresh();
    void show_context_menu(const QPoint& at);

    std::shared_ptr<LineStore> log_;
    // What the view showed at its last pull; a user's edit makes it void.
    ViewMark shown_;
    LogView* view_;
    FindBar* find_bar_;
    QTimer refresh_timer_;
    // A refresh before this would take more than the share of the window thread's time
    // that refreshes may have.
    std::chrono::steady_clock::time_point next_refresh_allowed_;
    std::atomic<bool> refresh_pending_{false};
    bool font_chosen_ = false;
};

// The log's joined text as a text view shows it: CR LF ends a line, a lone CR, which the
// log keeps inside a line, is not shown, and the bytes are read by decode_for_display.
QString display_text(std::string_view joined);
// The same for lines of the log, joined with the view's line ends.
QString display_lines(const std::vector<std::string>& lines);

}  // namespace workbench::ui
