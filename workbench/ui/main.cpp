// quorvik: the workbench frame with its card reader window, on 127.0.0.1:2020.

#include "drop_signal.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Before any window, so that an early SIGUSR1 is taken as a request, not a kill.
    workbench::ui::DropSignal::instance();
    workbench::ui::MainWindow frame;
    frame.show();
    frame.command(50);
    return QApplication::exec();
}
