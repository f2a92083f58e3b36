#include "emulator/server.h"

#include "emulator/command_assembler.h"
#include "hex/dump.h"

#include <algorithm>
#include <array>
#include <shared_mutex>
#include <system_error>

namespace cardemu {
namespace {

// A client that stops reading is dropped once a reply cannot leave within this time.
constexpr int kSendTimeoutMs = 1000;
// Pause after a failed accept (out of descriptors, say) so the acceptor does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr const char* kCannotSend = "dropped: its replies cannot be sent (it does not read them, or it is gone)";
constexpr std::uint8_t kReadBinary = 0xB0;
constexpr const char* kNoCard = "closed: the card is gone";

// READ BINARY only reads the card's memory, so any number of them may run at once; every
// other command may change the card and runs alone. Many clients reading at once would
// otherwise queue on one lock for work that needs none.
bool only_reads_the_card(std::span<const std::uint8_t> command) {
    return command.size() == 5 && command[0] == 0x00 && command[1] == kReadBinary;
}

class MemoryCardResponder final : public Responder {
public:
    MemoryCardResponder(Card& card, std::shared_mutex& card_mutex) : card_(card), card_mutex_(card_mutex) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        if (only_reads_the_card(command)) {
            std::shared_lock lock(card_mutex_);
            return card_.process(session_, command);
        }
        std::lock_guard lock(card_mutex_);
        return card_.process(session_, command);
    }

private:
    Card& card_;
    std::shared_mutex& card_mutex_;
    CardSession session_;
};

}  // namespace

Server::Server(Card& card, ServerOptions options)
    : make_responder_([this, &card] { return std::make_unique<MemoryCardResponder>(card, card_mutex_); }),
      options_(std::move(options)) {}

Server::Server(ResponderFactory make_responder, ServerOptions options)
    : make_responder_(std::move(make_responder)), options_(std::move(options)) {}

Server::~Server() { stop(); }

bool Server::start() {
    if (listener_.valid()) return true;
    platform::start_network();
    platform::Socket listener = platform::bind_tcp_listener(options_.endpoint);
    if (!listener.valid() || !platform::start_listening(listener.handle(), platform::kSystemMaxBacklog)) return false;
    port_ = platform::local_port(listener.handle());
    options_.endpoint.port = port_;
    listener_ = std::move(listener);
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop(const std::string& why) {
    if (!listener_.valid()) return;
    stop_reason_ = why;
    stopping_ = true;
    platform::shutdown_both(listener_.handle());
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto& connection : connections_)
            if (connection->socket.valid()) platform::shutdown_both(connection->socket.handle());
        connections.swap(connections_);
    }
    // The list is ours now but each thread still touches its own entry under the mutex as
    // it ends, so the entries stay alive until every thread is joined.
    for (auto& connection : connections)
        if (connection->thread.joinable()) connection->thread.join();
    listener_.close();
}

std::size_t Server::open_connections() {
    std::lock_guard lock(connections_mutex_);
    std::size_t count = 0;
    for (auto& connection : connections_)
        if (!connection->finished) ++count;
    return count;
}

void Server::note(const std::string& text) const {
    if (options_.on_note) options_.on_note(text);
}

void Server::reap_finished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto current = it++;
            if ((*current)->finished) finished.splice(finished.end(), connections_, current);
        }
    }
    for (auto& connection : finished) connection->thread.join();
}

void Server::accept_loop() {
    while (!stopping_) {
        auto accepted = platform::accept_connection(listener_.handle());
        if (!accepted) {
            if (stopping_) break;
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        reap_finished();
        const std::string name = "#" + std::to_string(next_id_);
        const unsigned id = next_id_++;
        if (open_connections() >= options_.max_connections) {
            note(name + " refused: too many connections");
            continue;  // the accepted socket closes here
        }
        // The connection's thread waits in a blocking receive, which costs a client no more
        // than the round trip itself; a reply waits for a client that stops reading only so long.
        if (!platform::set_send_timeout(accepted->socket.handle(), kSendTimeoutMs)) {
            note(name + " refused: cannot limit how long its replies may wait");
            continue;
        }
        note(name + " connected from " + platform::to_string(accepted->peer) +
             (options_.atr.empty() ? std::string() : ", card reset, ATR " + hex::joined(options_.atr)));
        auto connection = std::make_unique<Connection>();
        connection->id = id;
        connection->socket = std::move(accepted->socket);
        Connection& entry = *connection;
        std::lock_guard lock(connections_mutex_);
        if (stopping_) break;  // stop() is about to take the list; the socket closes here
        try {
            entry.thread = std::thread([this, &entry] { serve(entry); });
        } catch (const std::system_error&) {
            continue;  // no thread to be had: the connection closes, the emulator goes on
        }
        connections_.push_back(std::move(connection));
    }
}

void Server::serve(Connection& connection) {
    using Clock = std::chrono::steady_clock;
    const platform::SocketHandle socket = connection.socket.handle();
    std::unique_ptr<Responder> responder = make_responder_();
    CommandAssembler assembler;
    std::array<std::uint8_t, 4096> buffer{};
    Clock::time_point last_bytes = Clock::now();
    std::string ending = "closed by the client";

    while (!stopping_) {
        // A started command waits for its remaining bytes only so long; an idle link waits in
        // the receive itself, which stop() ends by shutting the link down.
        if (!assembler.empty()) {
            auto left = options_.assembly_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_bytes);
            const int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            auto ready = platform::wait_readable(socket, wait_ms);
            if (ready == platform::WaitResult::Failed) {
                ending = "dropped: the link failed";
                break;
            }
            if (ready == platform::WaitResult::TimedOut) {
                auto command = assembler.flush();
                if (auto lost = answer(connection, *responder, *command)) {
                    ending = lost;
                    break;
                }
                continue;
            }
        }
        long received = platform::receive_some(socket, buffer);
        if (received <= 0) {
            if (received < 0) ending = "dropped: the link failed";
            break;
        }
        last_bytes = Clock::now();
        assembler.feed(std::span(buffer).first(static_cast<std::size_t>(received)));
        const char* lost = nullptr;
        while (!lost) {
            auto command = assembler.next();
            if (!command) break;
            lost = answer(connection, *responder, *command);
        }
        if (lost) {
            ending = lost;
            break;
        }
    }
    if (stopping_) ending = "closed: " + stop_reason_;
    note("#" + std::to_string(connection.id) + " " + ending);
    std::lock_guard lock(connections_mutex_);
    connection.socket.close();
    connection.finished = true;
}

const char* Server::answer(Connection& connection, Responder& responder, std::span<const std::uint8_t> command) {
    std::optional<Bytes> reply = responder.answer(command);
    if (!reply) return kNoCard;
    // Noted before the reply leaves: a client acts on its reply at once, and the log must
    // not show that client's next exchange (on another connection too) before this one.
    if (options_.on_apdu) options_.on_apdu(ApduEvent{connection.id, command, *reply});
    // A send that times out means the client has left replies unread for long.
    return platform::send_all(connection.socket.handle(), *reply) ? nullptr : kCannotSend;
}

}  // namespace cardemu
