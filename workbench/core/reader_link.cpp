#include "workbench/core/reader_link.h"

#include "cardlink/idle_probe.h"
#include "workbench/core/line_store.h"

#include <thread>
#include <utility>

namespace workbench {

int poll_connect(platform::SocketHandle socket, const platform::Ipv4Endpoint& address, cardlink::ConnectTry attempt) {
    platform::Result<cardlink::ConnectProgress> progress =
        cardlink::connect_with_timeout(socket, address, kConnectPoll, attempt);
    if (!progress) return -1;
    return progress.value() == cardlink::ConnectProgress::Connected ? 1 : 0;
}

LinkStatus link_status(ReaderLinkState state, bool socket_open, bool exchanging) {
    switch (state) {
    case ReaderLinkState::Ready: return exchanging ? LinkStatus::Busy : LinkStatus::CardReady;
    case ReaderLinkState::Connecting:
        // Without a socket the last connect was refused: nothing is listening.
        return socket_open ? LinkStatus::Connecting : LinkStatus::NoCard;
    default: return LinkStatus::NoCard;
    }
}

std::string_view link_status_text(LinkStatus status) {
    switch (status) {
    case LinkStatus::Connecting: return "Connecting...";
    case LinkStatus::CardReady: return "Card ready";
    case LinkStatus::Busy: return "Busy";
    case LinkStatus::NoCard: break;
    }
    return "No card";
}

ReaderLink::ReaderLink(std::shared_ptr<LineStore> log, platform::Ipv4Endpoint emulator)
    : log_(std::move(log)), emulator_(emulator) {}

ReaderLink::~ReaderLink() = default;

void ReaderLink::set_link_up_handler(std::function<void()> handler) {
    std::lock_guard lock(link_lock_);
    on_link_up_ = std::move(handler);
}

void ReaderLink::set_status_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_lock_);
    status_listener_ = std::move(listener);
}

void ReaderLink::publish_status() {
    const LinkStatus now = link_status(state_.load(), link_socket_.is_open(), exchanging_);
    if (status_.exchange(now) == now) return;
    std::lock_guard lock(listener_lock_);
    if (status_listener_) status_listener_();
}

void ReaderLink::supervisor_step() {
    if (state_.load() == ReaderLinkState::Busy) return;
    std::unique_lock lock(link_lock_);
    step_in_state(lock);
    publish_status();
}

void ReaderLink::step_in_state(std::unique_lock<std::recursive_mutex>& lock) {
    switch (state_.load()) {
    case ReaderLinkState::Idle:
        state_ = ReaderLinkState::Busy;
        log_->reader_print("Connecting to Localhost:2020...\r\n");
        step_connecting(lock);
        break;
    case ReaderLinkState::Connecting: step_connecting(lock); break;
    case ReaderLinkState::Ready: step_ready(); break;
    case ReaderLinkState::Dropping: state_ = ReaderLinkState::Closing; break;
    case ReaderLinkState::Closing:
        state_ = ReaderLinkState::Busy;
        link_socket_.close(lock);
        state_ = ReaderLinkState::Idle;
        break;
    default: break;
    }
}

void ReaderLink::step_connecting(std::unique_lock<std::recursive_mutex>& lock) {
    state_ = ReaderLinkState::Busy;
    int result;
    if (!link_socket_.is_open()) {
        link_socket_.attach(platform::open_tcp_socket());
        if (!link_socket_.is_open()) {
            log_->reader_print("Error, enable to open a socket...\r\n");
            state_ = ReaderLinkState::Connecting;
            return;
        }
        result = poll_connect(link_socket_.handle(), emulator_, cardlink::ConnectTry::First);
    } else {
        result = poll_connect(link_socket_.handle(), emulator_, cardlink::ConnectTry::Later);
    }
    if (result == 0) {
        state_ = ReaderLinkState::Connecting;
        return;
    }
    if (result < 0) {
        link_socket_.close(lock);
        state_ = ReaderLinkState::Connecting;
        return;
    }
    log_->reader_print("Connected to localhost:2020\r\n");
    ready_banner_pending_ = true;
    state_ = ReaderLinkState::Ready;
    if (on_link_up_) on_link_up_();
    step_ready();
}

void ReaderLink::step_ready() {
    state_ = ReaderLinkState::Busy;
    if (ready_banner_pending_) {
        ready_banner_pending_ = false;
        print_ready_banner(*log_);
    }
    if (!cardlink::idle_link_is_healthy(link_socket_.handle())) state_ = ReaderLinkState::Dropping;
    if (state_.load() == ReaderLinkState::Busy) state_ = ReaderLinkState::Ready;
}

void ReaderLink::request_drop() {
    std::lock_guard lock(link_lock_);
    if (state_.load() == ReaderLinkState::Ready) state_ = ReaderLinkState::Dropping;
    publish_status();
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
    // An exchange on another thread holds link_lock while it waits for a reply that may
    // never come; waking it first means waiting for link_lock below cannot hang.
    link_socket_.wake_exchange();
    std::unique_lock lock(link_lock_);
    drop_pending_ = false;
    step_pending_ = false;
    link_socket_.close(lock);
    state_ = ReaderLinkState::Idle;
    publish_status();
}

int ReaderLink::exchange_apdu(std::span<std::uint8_t> buffer, int length) {
    return cardlink::exchange_apdu(*this, buffer, length, cardlink::ReceiveArea::PrivateBuffer);
}

bool ReaderLink::ready_banner_pending() const {
    std::lock_guard lock(link_lock_);
    return ready_banner_pending_;
}

bool ReaderLink::has_socket() const {
    std::lock_guard lock(link_lock_);
    return link_socket_.is_open();
}

platform::SocketHandle ReaderLink::link_socket() const {
    std::lock_guard lock(link_lock_);
    return link_socket_.handle();
}

platform::SocketHandle ReaderLink::admit() {
    link_lock_.lock();
    run_pending_work();
    if (state_.load() != ReaderLinkState::Ready || !link_socket_.is_open()) {
        link_lock_.unlock();
        return platform::kNoSocket;
    }
    exchanging_ = true;
    publish_status();
    return link_socket_.lend();
}

void ReaderLink::finish() {
    link_socket_.give_back();
    exchanging_ = false;
    run_pending_work();
    publish_status();
    link_lock_.unlock();
}

}  // namespace workbench
