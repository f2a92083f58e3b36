#include "reader_window.h"

#include "command_dialog.h"
#include "drop_signal.h"

#include "workbench/core/workbench.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace workbench::ui {

namespace {

// Long enough to fall between two exchanges of a busy script, short enough not to be felt.
constexpr std::chrono::milliseconds kLockWait{50};

std::unique_lock<std::recursive_mutex> take_link_lock(ReaderLink& link) {
    std::unique_lock lock(link.link_lock(), std::defer_lock);
    const auto give_up = std::chrono::steady_clock::now() + kLockWait;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return lock;
}

}  // namespace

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
    workbench_->link->set_link_up_handler({});
    platform::stop_network();
}

void ReaderWindow::tick() {
    ReaderLink& link = *workbench_->link;
    // A card that never completes a reply keeps a script's exchange, and link_lock, forever;
    // waiting here would freeze every window. Closing this window still wakes that exchange.
    const std::unique_lock lock = take_link_lock(link);
    if (!lock.owns_lock()) return;
    if (std::exchange(drop_pending_, false)) link.request_drop();
    link.supervisor_step();
}

void ReaderWindow::drop_requested() {
    ReaderLink& link = *workbench_->link;
    const std::unique_lock lock = take_link_lock(link);
    if (!lock.owns_lock()) {
        drop_pending_ = true;
        return;
    }
    link.request_drop();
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
