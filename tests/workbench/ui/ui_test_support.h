#pragma once
// Shared pieces of the workbench window tests: a scripted file chooser, a driver for the
// real Qt file dialog, waiting on the event loop, and small file helpers.

#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;
class QProgressDialog;
class QPlainTextEdit;
class QWidget;

namespace uitest {

// Answers chooser requests from a queue (nullopt = cancel) and keeps every request.
class ScriptedChooser final : public workbench::FileChooser {
public:
    std::optional<std::string> choose(const workbench::ChooserRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<workbench::ChooserRequest> requests;
};

// Runs `drive` on the next Qt file dialog that becomes the active modal window (polled
// from the event loop, so call it before the code that opens the dialog).
void drive_next_file_dialog(std::function<void(QFileDialog&)> drive);

// Runs `drive` on the next message box that becomes the active modal window.
void drive_next_message_box(std::function<void(QMessageBox&)> drive);

// Runs `drive` on the next progress dialog that becomes the active modal window.
void drive_next_progress_dialog(std::function<void(QProgressDialog&)> drive);

// Selects `path` in the dialog and accepts it, as a user typing the name and pressing OK.
void choose_in(QFileDialog& dialog, const QString& path);

// A dialog's edit field, and its push button or check box, found by the control's name.
QString text_of(QWidget* dialog, workbench::ControlId field);
void set_text(QWidget* dialog, workbench::ControlId field, const QString& text);
void click(QWidget* dialog, workbench::ControlId control);

// Runs the event loop until condition() holds; false if it does not within the timeout.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The view's text as stored, lines joined with LF (toPlainText would turn a no-break
// space into a space).
QString raw_text(const QPlainTextEdit* view);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A bottom-up Windows bitmap file, 24 bits per pixel (or 1 bit with a two-colour table).
std::string make_bmp(int width, int height, int bit_count = 24);

}  // namespace uitest
