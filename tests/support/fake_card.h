#pragma once
// A scripted stand-in for the card emulator, for tests. It listens on a loopback port
// (ephemeral by default), accepts any number of connections and serves each on its own
// thread. Commands are checked against an ordered script of (command, reply) steps; a
// broken or exhausted script is recorded as "at step N: unexpected command X, expected Y".
// Without a script step, a responder (if set) answers each received chunk.

#include "platform/socket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// "00 A4 04 00" or "00a40400" -> bytes; characters other than hex digits are ignored.
Bytes hex(std::string_view text);
// Bytes -> "00 A4 04 00".
std::string to_hex(const Bytes& bytes);

struct ReplyPiece {
    Bytes bytes;
    std::chrono::milliseconds pause_before{0};
};

struct Step {
    Bytes command;                  // the command the card expects next
    std::vector<ReplyPiece> reply;  // sent in order, each in its own send
    bool close_after = false;       // close the connection once the pieces are sent
};

// Replies of a plain memory card: a command of 5 bytes gets P3 bytes (256 when P3 is 0)
// of a counting pattern and 90 00; any other command gets 90 00.
Bytes memory_card_reply(const Bytes& command);

class FakeCard {
public:
    using Responder = std::function<Bytes(const Bytes& command)>;

    explicit FakeCard(std::uint16_t port = 0);
    ~FakeCard();
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;

    // Binds and listens; false when the port cannot be had. Can be called again after stop(),
    // and then listens on the same port as before.
    bool start();
    // Closes the listener and every connection, and joins all threads.
    void stop();
    bool running() const;

    std::uint16_t port() const { return port_; }
    platform::Ipv4Endpoint endpoint() const { return platform::loopback(port_); }

    void expect(Bytes command, Bytes reply);
    void expect(Step step);
    void set_responder(Responder responder);
    // Clears the script, the record of commands and failures (not the responder).
    void reset();

    // Sends bytes nobody asked for on every open connection.
    void send_unsolicited(const Bytes& bytes);
    // Closes every open connection and keeps listening.
    void drop_connections();

    // Waits until the given number of connections has been accepted in all.
    bool wait_accepted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the given number of connections is open right now.
    bool wait_open(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the given number of commands has been received in all.
    bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<Bytes> commands() const;
    std::vector<std::string> failures() const;
    std::size_t accepted_count() const;
    std::size_t open_count() const;
    std::size_t steps_left() const;

private:
    struct Connection;
    void accept_loop();
    void serve(const std::shared_ptr<Connection>& connection);
    // Handles what the connection has gathered; returns false to close it.
    bool handle_pending(Connection& connection);
    bool send_reply(Connection& connection, const std::vector<ReplyPiece>& pieces);
    void record_failure(std::string text);

    std::uint16_t requested_port_;
    std::uint16_t port_ = 0;
    platform::Socket listener_;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> workers_;
    std::deque<Step> script_;
    std::size_t step_number_ = 0;
    Responder responder_;
    std::vector<Bytes> commands_;
    std::vector<std::string> failures_;
    std::size_t accepted_ = 0;
    bool running_ = false;
};

}  // namespace testsupport
