#include "emulator/server.h"

#include "emulator/command_assembler.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace cardemu {
namespace {

// How often an idle connection looks at the stop flag; stop() also wakes it at once.
constexpr int kIdleWakeMs = 1000;
// Pause after a failed accept (out of descriptors, say) so the acceptor does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr const char* kCannotSend = "dropped: its replies cannot be sent (it does not read them, or it is gone)";

}  // namespace

Server::Server(Card& card, ServerOptions options) : card_(card), options_(std::move(options)) {}

Server::~Server() { stop(); }

bool Server::start() {
    if (listener_.valid()) return true;
    platform::start_network();
    platform::Socket listener = platform::bind_tcp_listener(options_.endpoint);
    if (!listener.valid() || !platform::start_listening(listener.handle(), 16)) return false;
    port_ = platform::local_port(listener.handle());
    listener_ = std::move(listener);
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop() {
    if (!listener_.valid()) return;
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
        // Replies leave without waiting: a client that stops reading is dropped, never waited for.
        if (!platform::set_blocking(accepted->socket.handle(), false)) {
            note(name + " refused: cannot make the socket non-blocking");
            continue;
        }
        note(name + " connected from " + platform::to_string(accepted->peer) +
             (options_.atr.empty() ? std::string() : ", card reset, ATR " + format_hex(options_.atr)));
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
    CardSession session;
    CommandAssembler assembler;
    std::array<std::uint8_t, 4096> buffer{};
    Clock::time_point last_bytes = Clock::now();
    std::string ending = "closed by the client";

    while (!stopping_) {
        int wait_ms = kIdleWakeMs;
        if (!assembler.empty()) {
            auto left = options_.assembly_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_bytes);
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        auto ready = platform::wait_readable(socket, wait_ms);
        if (ready == platform::WaitResult::Failed) {
            ending = "dropped: the link failed";
            break;
        }
        if (ready == platform::WaitResult::TimedOut) {
            if (!assembler.empty() && Clock::now() - last_bytes >= options_.assembly_timeout) {
                auto command = assembler.flush();
                if (!answer(connection, session, *command)) {
                    ending = kCannotSend;
                    break;
                }
            }
            continue;
        }
        long received = platform::receive_some(socket, buffer);
        if (received <= 0) {
            if (received < 0) ending = "dropped: the link failed";
            break;
        }
        last_bytes = Clock::now();
        assembler.feed(std::span(buffer).first(static_cast<std::size_t>(received)));
        bool keep = true;
        while (keep) {
            auto command = assembler.next();
            if (!command) break;
            keep = answer(connection, session, *command);
        }
        if (!keep) {
            ending = kCannotSend;
            break;
        }
    }
    if (stopping_) ending = "closed: the emulator stops";
    note("#" + std::to_string(connection.id) + " " + ending);
    std::lock_guard lock(connections_mutex_);
    connection.socket.close();
    connection.finished = true;
}

bool Server::answer(Connection& connection, CardSession& session, std::span<const std::uint8_t> command) {
    Bytes reply;
    {
        std::lock_guard lock(card_mutex_);
        reply = card_.process(session, command);
    }
    // Noted before the reply leaves: once the client has it, its next command (or another
    // client's, sent in answer) may be noted by another thread, and the log keeps the order.
    if (options_.on_apdu) options_.on_apdu(ApduEvent{connection.id, command, reply});
    // Non-blocking: a full send buffer means the client has left replies unread for long.
    return platform::send_all(connection.socket.handle(), reply);
}

}  // namespace cardemu
