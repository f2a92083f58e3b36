#include "reader_window.h"

#include "command_dialog.h"
#include "drop_signal.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

ReaderWindow::ReaderWindow(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : OutputWindow(workbench->log, parent), workbench_(std::move(workbench)) {
    setObjectName("Pelmira");
    setWindowTitle("Pelmira");
    log().line_store_reset();
    platform::start_network();
    log().set_reader_view(this);

    // The handler lives in the link, so it holds the link only weakly.
    std::weak_ptr<ReaderLink> weak_link = workbench_->link;
    workbench_->link->set_link_up_handler(
        [log = workbench_->log, weak_link, options = workbench_->options, clock = workbench_->clock,
         script = workbench_->startup_script()] {
            if (std::shared_ptr<ReaderLink> link = weak_link.lock()) start_script({log, link, options, clock}, script);
        });

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { workbench_->link->supervisor_step(); });
    timer_.start();

    connect(&DropSignal::instance(), &DropSignal::requested, this, [this] { workbench_->link->request_drop(); });
}

ReaderWindow::~ReaderWindow() {
    timer_.stop();
    // The view goes first, so that a script whose exchange the closing link refuses has
    // nowhere to print its end; then every exchange is refused.
    log().set_reader_view(nullptr);
    workbench_->link->close();
    workbench_->link->set_link_up_handler({});
    platform::stop_network();
}

void ReaderWindow::handle_command(int id) {
    if (id == 1001) {
        CommandDialog dialog(workbench_, this);
        dialog.exec();
        return;
    }
    OutputWindow::handle_command(id);
}

}  // namespace workbench::ui
