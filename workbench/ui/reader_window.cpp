#include "reader_window.h"

#include "command_dialog.h"
#include "drop_signal.h"
#include "menu_command.h"

#include "workbench/core/workbench.h"

#include <chrono>
#include <utility>

namespace workbench::ui {

namespace {

// The supervisor's step runs once a second.
constexpr std::chrono::milliseconds kTickInterval{1000};

}  // namespace

ReaderWindow::ReaderWindow(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : OutputWindow(workbench->log, parent), workbench_(std::move(workbench)) {
    setObjectName("Pelmira");
    setWindowTitle("Pelmira");
    log().line_store_reset();
    platform::start_network();
    log().set_reader_view(this);

    timer_.setInterval(kTickInterval);
    connect(&timer_, &QTimer::timeout, this, &ReaderWindow::tick);
    timer_.start();

    DropSignal::instance().take_requests_for(*this);
    connect(&DropSignal::instance(), &DropSignal::requested, this, &ReaderWindow::drop_requested);
}

ReaderWindow::~ReaderWindow() {
    timer_.stop();
    // The view goes first, so that a script whose exchange the closing link refuses has
    // nowhere to print its end; then every exchange is refused.
    log().set_reader_view(nullptr);
    workbench_->link->close();
    platform::stop_network();
}

void ReaderWindow::tick() { workbench_->link->tick(); }

void ReaderWindow::drop_requested() { workbench_->link->post_drop_request(); }

void ReaderWindow::handle_command(int id) {
    if (id == command_number(MenuCommand::SendApdu)) {
        CommandDialog dialog(workbench_, this);
        dialog.exec();
        return;
    }
    OutputWindow::handle_command(id);
}

}  // namespace workbench::ui
