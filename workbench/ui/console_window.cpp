#include "console_window.h"

#include <utility>

namespace workbench::ui {

ConsoleWindow::ConsoleWindow(std::shared_ptr<LineStore> log, QWidget* parent) : OutputWindow(std::move(log), parent) {
    setObjectName("HelloChild");
    setWindowTitle("Console");
    this->log().line_store_reset();
    this->log().set_console_view(this);
}

ConsoleWindow::~ConsoleWindow() {
    // From here on console prints are dropped, and no append can reach this window.
    log().set_console_view(nullptr);
}

void ConsoleWindow::greet() { log().console_window_print("Console is Ready ...\r\n"); }

}  // namespace workbench::ui
