// quorvik: the workbench frame with its card reader window, on 127.0.0.1:2020.

#include "drop_signal.h"
#include "kit_icon.h"
#include "main_window.h"

#include <QApplication>

int main(int /*argc*/, char** argv) {
    // Command-line arguments have no effect, not even Qt's own options (-platform,
    // -reverse, -style ...): the toolkit sees the program's name alone.
    // A start with an empty argument list still gives it a name.
    char fallback_name[] = "quorvik";
    char* toolkit_argv[] = {argv != nullptr && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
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
