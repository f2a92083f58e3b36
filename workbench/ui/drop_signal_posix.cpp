#include "drop_signal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace workbench::ui {

namespace {

std::atomic<int> g_write_fd{-1};

extern "C" void on_sigusr1(int) {
    const int saved = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending request, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

DropSignal& DropSignal::instance() {
    // Never destroyed: the handler may still fire while the program is ending.
    static DropSignal* const signal = new DropSignal();
    return *signal;
}

DropSignal::DropSignal() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;

    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Without the pipe the request cannot reach the window; it must still not kill us.
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGUSR1, &action, nullptr);
        return;
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    g_write_fd.store(write_fd_, std::memory_order_relaxed);

    notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DropSignal::drain);

    action.sa_handler = on_sigusr1;
    ::sigaction(SIGUSR1, &action, nullptr);
}

DropSignal::~DropSignal() {
    g_write_fd.store(-1, std::memory_order_relaxed);
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

void DropSignal::take_requests_for(QWidget& window) { target_ = &window; }

void DropSignal::drain() {
    // Any size will do: the loop reads until the pipe is empty.
    char bytes[64];
    bool any = false;
    while (::read(read_fd_, bytes, sizeof bytes) > 0) any = true;
    if (any) emit requested();
}

}  // namespace workbench::ui
