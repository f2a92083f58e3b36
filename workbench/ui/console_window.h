#pragma once

#include "output_window.h"

namespace workbench::ui {

// The console window ("HelloChild", titled "Console"): it empties the log when it opens
// and shows it when printed to with console_window_print, which happens once, for its
// greeting.
class ConsoleWindow : public OutputWindow {
    Q_OBJECT
public:
    explicit ConsoleWindow(std::shared_ptr<LineStore> log, QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    // "Console is Ready ...", printed by the frame right after opening the window.
    void greet();
};

}  // namespace workbench::ui
