#include "workbench/core/reader_link.h"

#include "workbench/core/line_store.h"

#include <thread>
#include <utility>

namespace workbench {

int poll_connect(platform::SocketHandle socket, const platform::Ipv4Endpoint& address, bool later_try) {
    if (!later_try) {
        if (!platform::set_blocking(socket, false)) return -1;
        platform::ConnectStart start = platform::start_connect(socket, address);
        if (start == platform::ConnectStart::Failed) return -1;
        if (!platform::set_blocking(socket, true)) return -1;
        if (start == platform::ConnectStart::Connected) return 1;
    }
    switch (platform::wait_connected(socket, 100)) {
        case platform::WaitResult::Ready: return 1;
        case platform::WaitResult::TimedOut: return 0;
        case platform::WaitResult::Failed: break;
    }
    return -1;
}

ReaderLink::ReaderLink(std::shared_ptr<LineStore> log, platform::Ipv4Endpoint emulator)
    : log_(std::move(log)), emulator_(emulator) {}

ReaderLink::~ReaderLink() = default;

void ReaderLink::set_link_up_handler(std::function<void()> handler) {
    std::lock_guard lock(link_lock_);
    on_link_up_ = std::move(handler);
}

void ReaderLink::supervisor_step() {
    if (state_.load() == Busy) return;
    std::lock_guard lock(link_lock_);
    switch (state_.load()) {
        case Idle:
            state_ = Busy;
            log_->reader_print("Connecting to Localhost:2020...\r\n");
            step_connecting();
            break;
        case Connecting:
            step_connecting();
            break;
        case Ready:
            step_ready();
            break;
        case Dropping:
            state_ = Closing;
            break;
        case Closing:
            state_ = Busy;
            close_socket();
            state_ = Idle;
            break;
        default:
            break;
    }
}

void ReaderLink::step_connecting() {
    state_ = Busy;
    int result;
    if (!link_socket_.valid()) {
        link_socket_ = platform::open_tcp_socket();
        if (!link_socket_.valid()) {
            log_->reader_print("Error, enable to open a socket...\r\n");
            state_ = Connecting;
            return;
        }
        live_socket_ = link_socket_.handle();
        result = poll_connect(link_socket_.handle(), emulator_, false);
    } else {
        result = poll_connect(link_socket_.handle(), emulator_, true);
    }
    if (result == 0) {
        state_ = Connecting;
        return;
    }
    if (result < 0) {
        close_socket();
        state_ = Connecting;
        return;
    }
    log_->reader_print("Connected to localhost:2020\r\n");
    ready_banner_pending_ = true;
    state_ = Ready;
    if (on_link_up_) on_link_up_();
    step_ready();
}

void ReaderLink::step_ready() {
    state_ = Busy;
    if (ready_banner_pending_) {
        ready_banner_pending_ = false;
        print_ready_banner(*log_);
    }
    platform::Readiness readiness = platform::probe_now(link_socket_.handle());
    if (readiness.failed || readiness.count != 1 || readiness.error) state_ = Dropping;
    if (state_.load() == Busy) state_ = Ready;
}

void ReaderLink::close_socket() {
    live_socket_ = platform::kNoSocket;
    link_socket_.close();
}

void ReaderLink::request_drop() {
    std::lock_guard lock(link_lock_);
    if (state_.load() == Ready) state_ = Dropping;
}

std::unique_lock<std::recursive_mutex> ReaderLink::lock_for_the_window() {
    // Polled rather than a timed lock, which the thread sanitizer of our compiler cannot follow.
    constexpr auto kPoll = std::chrono::microseconds(100);
    std::unique_lock lock(link_lock_, std::defer_lock);
    const auto give_up = std::chrono::steady_clock::now() + kWindowLockWait;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(kPoll);
    return lock;
}

void ReaderLink::tick() {
    std::unique_lock lock = lock_for_the_window();
    if (!lock.owns_lock()) {
        step_pending_ = true;
        return;
    }
    step_pending_ = false;
    if (drop_pending_.exchange(false)) request_drop();
    supervisor_step();
}

void ReaderLink::post_drop_request() {
    std::unique_lock lock = lock_for_the_window();
    if (!lock.owns_lock()) {
        drop_pending_ = true;
        return;
    }
    request_drop();
}

void ReaderLink::run_pending_work() {
    if (drop_pending_.exchange(false)) request_drop();
    if (step_pending_.exchange(false)) supervisor_step();
}

void ReaderLink::close() {
    // An exchange on another thread may be waiting for a reply that never comes; shutting
    // the link down wakes it, so waiting for link_lock below cannot hang.
    platform::SocketHandle live = live_socket_.load();
    if (live != platform::kNoSocket) platform::shutdown_both(live);
    std::lock_guard lock(link_lock_);
    drop_pending_ = false;
    step_pending_ = false;
    close_socket();
    state_ = Idle;
}

int ReaderLink::exchange_apdu(std::span<std::uint8_t> buffer, int length, int& reader_status) {
    return cardlink::exchange_apdu(*this, buffer, length, reader_status, cardlink::ReceiveArea::PrivateBuffer);
}

bool ReaderLink::ready_banner_pending() const {
    std::lock_guard lock(link_lock_);
    return ready_banner_pending_;
}

bool ReaderLink::has_socket() const {
    std::lock_guard lock(link_lock_);
    return link_socket_.valid();
}

platform::SocketHandle ReaderLink::link_socket() const {
    std::lock_guard lock(link_lock_);
    return link_socket_.handle();
}

platform::SocketHandle ReaderLink::admit() {
    link_lock_.lock();
    run_pending_work();
    if (state_.load() != Ready || !link_socket_.valid()) {
        link_lock_.unlock();
        return platform::kNoSocket;
    }
    return link_socket_.handle();
}

void ReaderLink::finish() {
    run_pending_work();
    link_lock_.unlock();
}

}  // namespace workbench
