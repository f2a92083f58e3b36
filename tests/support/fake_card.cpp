#include "tests/support/fake_card.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace testsupport {

struct FakeCard::Connection {
    platform::Socket socket;
    std::mutex send_mutex;  // a reply and unsolicited bytes never interleave
    Bytes pending;
};

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

Bytes hex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int value = hex_value(c);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return bytes;
}

std::string to_hex(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02X", byte);
        if (!text.empty()) text += ' ';
        text += piece;
    }
    return text;
}

Bytes memory_card_reply(const Bytes& command) {
    Bytes reply;
    if (command.size() == 5) {
        std::size_t count = command[4] == 0 ? 256 : command[4];
        for (std::size_t i = 0; i < count; ++i) reply.push_back(static_cast<std::uint8_t>(i));
    }
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

FakeCard::FakeCard(std::uint16_t port) : requested_port_(port) {}

FakeCard::~FakeCard() { stop(); }

bool FakeCard::start() {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    platform::start_network();
    listener_ = platform::bind_tcp_listener(platform::loopback(requested_port_));
    if (!listener_.valid() || !platform::start_listening(listener_.handle(), 16)) {
        listener_.close();
        return false;
    }
    port_ = platform::local_port(listener_.handle());
    requested_port_ = port_;
    running_ = true;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void FakeCard::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        // Shutting a listener down wakes its blocked accept.
        platform::shutdown_both(listener_.handle());
    }
    if (acceptor_.joinable()) acceptor_.join();
    listener_.close();
    drop_connections();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    changed_.notify_all();
}

bool FakeCard::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void FakeCard::accept_loop() {
    for (;;) {
        auto accepted = platform::accept_connection(listener_.handle());
        std::lock_guard lock(mutex_);
        if (!accepted || !running_) return;
        auto connection = std::make_shared<Connection>();
        connection->socket = std::move(accepted->socket);
        connections_.push_back(connection);
        ++accepted_;
        workers_.emplace_back([this, connection] { serve(connection); });
        changed_.notify_all();
    }
}

void FakeCard::serve(const std::shared_ptr<Connection>& connection) {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        long count = platform::receive_some(connection->socket.handle(), chunk);
        if (count <= 0) break;
        connection->pending.insert(connection->pending.end(), chunk.begin(), chunk.begin() + count);
        if (!handle_pending(*connection)) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
    {
        std::lock_guard send_lock(connection->send_mutex);
        connection->socket.close();
    }
    changed_.notify_all();
}

bool FakeCard::handle_pending(Connection& connection) {
    while (!connection.pending.empty()) {
        std::unique_lock lock(mutex_);
        if (!script_.empty()) {
            const Step& step = script_.front();
            if (starts_with(step.command, connection.pending) && connection.pending.size() < step.command.size())
                return true;  // part of the expected command; wait for the rest
            if (!starts_with(connection.pending, step.command)) {
                commands_.push_back(connection.pending);
                failures_.push_back("at step " + std::to_string(step_number_ + 1) + ": unexpected command " +
                                    to_hex(connection.pending) + ", expected " + to_hex(step.command));
                connection.pending.clear();
                changed_.notify_all();
                return true;
            }
            Step current = std::move(script_.front());
            script_.pop_front();
            ++step_number_;
            commands_.push_back(current.command);
            changed_.notify_all();
            lock.unlock();
            connection.pending.erase(connection.pending.begin(),
                                     connection.pending.begin() + static_cast<long>(current.command.size()));
            if (!send_reply(connection, current.reply) || current.close_after) return false;
            continue;
        }
        Bytes command;
        command.swap(connection.pending);
        commands_.push_back(command);
        changed_.notify_all();
        if (!responder_) {
            failures_.push_back("at step " + std::to_string(step_number_ + 1) + ": unexpected command " +
                                to_hex(command) + ", expected nothing (script exhausted)");
            return true;
        }
        Responder responder = responder_;
        lock.unlock();
        return send_reply(connection, {ReplyPiece{responder(command), {}}});
    }
    return true;
}

bool FakeCard::send_reply(Connection& connection, const std::vector<ReplyPiece>& pieces) {
    for (const ReplyPiece& piece : pieces) {
        if (piece.pause_before.count() > 0) std::this_thread::sleep_for(piece.pause_before);
        std::lock_guard send_lock(connection.send_mutex);
        if (!piece.bytes.empty() && !platform::send_all(connection.socket.handle(), piece.bytes)) return false;
    }
    return true;
}

void FakeCard::expect(Bytes command, Bytes reply) {
    expect(Step{std::move(command), {ReplyPiece{std::move(reply), {}}}, false});
}

void FakeCard::expect(Step step) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(step));
}

void FakeCard::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeCard::reset() {
    std::lock_guard lock(mutex_);
    script_.clear();
    step_number_ = 0;
    commands_.clear();
    failures_.clear();
}

void FakeCard::send_unsolicited(const Bytes& bytes) {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        open = connections_;
    }
    for (auto& connection : open) {
        std::lock_guard send_lock(connection->send_mutex);
        if (connection->socket.valid()) platform::send_all(connection->socket.handle(), bytes);
    }
}

void FakeCard::drop_connections() {
    std::lock_guard lock(mutex_);
    // The serving thread sees the end of stream and closes its socket itself.
    for (auto& connection : connections_) platform::shutdown_both(connection->socket.handle());
}

bool FakeCard::wait_accepted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

bool FakeCard::wait_open(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() == count; });
}

bool FakeCard::wait_commands(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

std::vector<Bytes> FakeCard::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeCard::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::size_t FakeCard::accepted_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t FakeCard::open_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::size_t FakeCard::steps_left() const {
    std::lock_guard lock(mutex_);
    return script_.size();
}

}  // namespace testsupport
