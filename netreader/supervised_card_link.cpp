#include "netreader/supervised_card_link.h"

#include "cardlink/connect.h"
#include "cardlink/idle_probe.h"

namespace netreader {

CardLink::CardLink(Console& console, LinkUp on_link_up, CardLinkSettings settings)
    : console_(console), on_link_up_(std::move(on_link_up)), settings_(settings) {}

CardLink::~CardLink() {
    if (supervisor_.joinable()) {
        {
            std::lock_guard lock(lock_);
            state_ = LinkState::Stopping;
        }
        supervisor_.join();
    }
}

void CardLink::start_card_link() {
    std::lock_guard lock(lock_);
    state_ = LinkState::Starting;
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

bool CardLink::run_pass(std::unique_lock<std::recursive_mutex>& lock) {
    for (;;) {
        switch (state_) {
        case LinkState::Starting:
        case LinkState::Lost: state_ = LinkState::Connecting; continue;
        case LinkState::Connecting:
        case LinkState::WaitingForCard: {
            platform::Socket socket = platform::open_tcp_socket();
            if (!socket.valid()) {
                console_print(console_, "Socket Error ...\n");
                return true;
            }
            if (connect_with_timeout(socket, settings_.emulator, settings_.connect_wait_ms) != 1) {
                if (state_ == LinkState::Connecting) {
                    console_print(console_, "\nInsert a card in the reader\n");
                    state_ = LinkState::WaitingForCard;
                }
                return true;  // the socket is shut down and closed as it goes
            }
            socket_.attach(std::move(socket));
            state_ = LinkState::Connected;
            continue;
        }
        case LinkState::Connected:
            console_print(console_, "Smartcard inserted...\n\nReader>");
            state_ = LinkState::Ready;
            if (on_link_up_) on_link_up_(*this);
            if (state_ != LinkState::Ready) return true;
            continue;
        case LinkState::Ready:
            if (!cardlink::idle_link_is_healthy(socket_.handle())) {
                socket_.close(lock);
                state_ = LinkState::Lost;
            }
            return true;
        case LinkState::Stopping:
            socket_.close(lock);
            state_ = LinkState::Stopped;
            return false;
        case LinkState::Stopped:
        case LinkState::Busy:
        default: return true;
        }
    }
}

void CardLink::stop_card_link() {
    {
        std::lock_guard lock(lock_);
        state_ = LinkState::Stopping;
    }
    if (supervisor_.joinable()) {
        supervisor_.join();
    } else {
        std::unique_lock lock(lock_);
        run_pass(lock);
    }
    std::this_thread::sleep_for(settings_.stop_pause);
}

int CardLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    return cardlink::exchange_apdu(*this, buffer, length, cardlink::ReceiveArea::CallerBuffer, meanwhile);
}

LinkState CardLink::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

bool CardLink::has_socket() const {
    std::lock_guard lock(lock_);
    return socket_.is_open();
}

platform::SocketHandle CardLink::admit() {
    std::lock_guard lock(lock_);
    if (state_ != LinkState::Ready || !socket_.is_open()) return platform::kNoSocket;
    state_ = LinkState::Busy;
    return socket_.lend();
}

void CardLink::finish() {
    std::lock_guard lock(lock_);
    // A state the supervisor set meanwhile (Stopping) stays.
    if (state_ == LinkState::Busy) state_ = LinkState::Ready;
    socket_.give_back();
}

int connect_with_timeout(platform::Socket& socket, const platform::Ipv4Endpoint& peer, int milliseconds) {
    platform::Result<cardlink::ConnectProgress> connected =
        cardlink::connect_with_timeout(socket.handle(), peer, std::chrono::milliseconds(milliseconds));
    return connected && connected.value() == cardlink::ConnectProgress::Connected ? 1 : 0;
}

}  // namespace netreader
