// quorvik: the workbench frame with its card reader window, on 127.0.0.1:2020.

#include "drop_signal.h"
#include "kit_icon.h"
#include "main_window.h"

#include "workbench/core/program_options.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --help and --version answer before the toolkit starts, so they need no display.
int print_and_end(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    switch (workbench::program_action(arguments)) {
    case workbench::ProgramAction::PrintHelp: return print_and_end(workbench::help_text());
    case workbench::ProgramAction::PrintVersion: return print_and_end(workbench::version_text());
    case workbench::ProgramAction::OpenWorkbench: break;
    }
    // Other command-line arguments have no effect, not even Qt's own options (-platform,
    // -reverse, -style ...): the toolkit sees the program's name alone.
    // A start with an empty argument list still gives it a name.
    char fallback_name[] = "quorvik";
    char* toolkit_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
    int toolkit_argc = 1;
    QApplication app(toolkit_argc, toolkit_argv);
    // Dialogs and every other window take the application's icon.
    QApplication::setWindowIcon(workbench::ui::kit_icon());
    // Before any window, so that an early SIGUSR1 is taken as a request, not a kill.
    workbench::ui::DropSignal::instance();
    workbench::ui::MainWindow frame;
    frame.show();
    frame.command(workbench::ui::MenuCommand::CardReader);
    return QApplication::exec();
}
