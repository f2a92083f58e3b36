#include "netreader/card_link.h"

namespace netreader {

CardLink::CardLink(Console& console, LinkUp on_link_up, CardLinkSettings settings)
    : console_(console), on_link_up_(std::move(on_link_up)), settings_(settings) {}

CardLink::~CardLink() {
    if (supervisor_.joinable()) {
        {
            std::lock_guard lock(lock_);
            state_ = Stopping;
        }
        supervisor_.join();
    }
}

void CardLink::start_card_link() {
    std::lock_guard lock(lock_);
    state_ = Starting;
}

void CardLink::start_supervisor_thread() {
    if (supervisor_.joinable()) return;  // one supervisor per link
    supervisor_ = std::thread([this] { link_supervisor(); });
}

void CardLink::link_supervisor() {
    for (;;) {
        {
            std::unique_lock lock(lock_);
            if (!run_pass(lock)) return;
        }
        std::this_thread::sleep_for(settings_.pass_pause);
    }
}

void CardLink::close_link(std::unique_lock<std::recursive_mutex>& lock) {
    if (!socket_.valid()) return;
    // The shutdown ends a pending send or receive at once; the descriptor is closed only
    // after that exchange has let go of it.
    platform::shutdown_both(socket_.handle());
    exchange_done_.wait(lock, [this] { return !in_flight_; });
    socket_.close();
}

bool CardLink::run_pass(std::unique_lock<std::recursive_mutex>& lock) {
    for (;;) {
        switch (state_) {
        case Starting:
        case Lost:
            state_ = Connecting;
            continue;
        case Connecting:
        case WaitingForCard: {
            platform::Socket socket = platform::open_tcp_socket();
            if (!socket.valid()) {
                console_print(console_, "Socket Error ...\n");
                return true;
            }
            if (connect_with_timeout(socket, settings_.emulator, settings_.connect_wait_ms) != 1) {
                if (state_ == Connecting) {
                    console_print(console_, "\nInsert a card in the reader\n");
                    state_ = WaitingForCard;
                }
                return true;  // the socket is shut down and closed as it goes
            }
            socket_ = std::move(socket);
            state_ = Connected;
            continue;
        }
        case Connected:
            console_print(console_, "Smartcard inserted...\n\nReader>");
            state_ = Ready;
            if (on_link_up_) on_link_up_(*this);
            if (state_ != Ready) return true;
            continue;
        case Ready: {
            // A healthy idle link is writable and nothing else. End of stream or bytes
            // nobody asked for make it readable too.
            platform::Readiness readiness = platform::probe_now(socket_.handle());
            if (readiness.count != 1 || readiness.error) {
                close_link(lock);
                state_ = Lost;
            }
            return true;
        }
        case Stopping:
            close_link(lock);
            state_ = Stopped;
            return false;
        case Stopped:
        case Busy:
        default:
            return true;
        }
    }
}

void CardLink::stop_card_link() {
    {
        std::lock_guard lock(lock_);
        state_ = Stopping;
    }
    if (supervisor_.joinable()) {
        supervisor_.join();
    } else {
        std::unique_lock lock(lock_);
        run_pass(lock);
    }
    std::this_thread::sleep_for(settings_.stop_pause);
}

int CardLink::exchange_apdu(std::span<std::uint8_t> buffer, int length, int& reader_status) {
    return cardlink::exchange_apdu(*this, buffer, length, reader_status, cardlink::ReceiveArea::CallerBuffer);
}

LinkState CardLink::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

bool CardLink::has_socket() const {
    std::lock_guard lock(lock_);
    return socket_.valid();
}

platform::SocketHandle CardLink::admit() {
    std::lock_guard lock(lock_);
    if (state_ != Ready || !socket_.valid()) return platform::kNoSocket;
    state_ = Busy;
    in_flight_ = true;
    return socket_.handle();
}

void CardLink::finish() {
    {
        std::lock_guard lock(lock_);
        if (state_ == Busy) state_ = Ready;
        in_flight_ = false;
    }
    exchange_done_.notify_all();
}

int connect_with_timeout(platform::Socket& socket, const platform::Ipv4Endpoint& peer, int milliseconds) {
    if (!platform::set_blocking(socket.handle(), false)) return 0;
    switch (platform::start_connect(socket.handle(), peer)) {
    case platform::ConnectStart::Connected:
        return platform::set_blocking(socket.handle(), true) ? 1 : 0;
    case platform::ConnectStart::Failed:
        return 0;
    case platform::ConnectStart::InProgress:
        break;
    }
    if (!platform::set_blocking(socket.handle(), true)) return 0;
    return platform::wait_connected(socket.handle(), milliseconds) == platform::WaitResult::Ready ? 1 : 0;
}

}  // namespace netreader
