#pragma once
// The reader protocol server: one listener thread accepts a client at a time and runs its
// session itself, so a second client waits in the listen queue until the first has left.
// Requests are decoded by parse_frame, carried out by handle_frame (the card through the
// card link's exchange_apdu) and answered with build_reply.
//
// Locks: a slot's lock (held by its session except while it waits in a receive or send),
// then the card-link lock (inside exchange_apdu), then the console lock; never the reverse.

#include "netreader/supervised_card_link.h"
#include "netreader/console.h"
#include "platform/socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace netreader {

inline constexpr platform::Ipv4Endpoint kReaderServerEndpoint = platform::loopback(platform::kReaderProtocolPort);

// Characters a session receives before a frame must be complete; also the decoded buffer.
// The longest request (2*255+7 characters) fits with room to spare, and so does the reply
// (at most 2*258+10 characters), which is written over the request.
inline constexpr std::size_t kSessionBufferSize = 1024;

enum class SessionState : std::int32_t {
    SessionStopped = 0,    // no session; a running session loop ends
    SessionReceiving = 1,  // receive characters and decode a request
    SessionReplying = 2,   // send the reply text
    SessionClosing = 3,    // close the client connection
};

struct ReaderSlot {
    // The thread that serves the slot: for slot 0 the listener thread, which runs the sessions.
    std::thread thread;
    SessionState state = SessionState::SessionStopped;  // guarded by lock
    // Written under lock; read without it right before each receive and send. The socket
    // itself belongs to the listener, which closes it only after the session has ended, so
    // a handle read here never names a descriptor that was closed and reused.
    std::atomic<platform::SocketHandle> connection{platform::kNoSocket};
    std::mutex lock;
};

struct ReaderServerSettings {
    platform::Ipv4Endpoint endpoint = kReaderServerEndpoint;
    // Pause at the end of stop_reader_server, after the network clean-up: one second keeps
    // the program's exit timing as it has always been; tests shorten it.
    std::chrono::milliseconds stop_pause{1000};
    // Called on the listener thread after each accept, before the connection is placed in
    // the slot. Tests use it to hold a connection in that window while a stop goes on.
    std::function<void()> after_accept;
};

class ReaderServer {
public:
    ReaderServer(Console& console, CardLink& link, ReaderServerSettings settings = {});
    // Stops a server still running (without the final pause).
    ~ReaderServer();
    ReaderServer(const ReaderServer&) = delete;
    ReaderServer& operator=(const ReaderServer&) = delete;

    // Brings the socket layer up and starts the listener thread, which binds and listens.
    // 1 when started; 0 when the server already runs or the socket layer fails to start.
    int start_reader_server();
    // Stops accepting, closes the session's connection, joins the listener, then cleans the
    // socket layer up and pauses. Wakes every blocking call it waits for. Always 1.
    int stop_reader_server();

    // Waits until the listener has listened (the bound port) or given up (0).
    std::uint16_t wait_listening(std::chrono::milliseconds timeout);

    // Writes the "NET: " trace of the request body (length bytes, at least 1), carries the
    // command out and writes the reply frame into text. Returns the reply's character count.
    // body needs room for the card's reply from position 1 (259 bytes at least); text for
    // 2*258+10 characters. Called with the session's slot lock held.
    int handle_frame(std::span<std::uint8_t> body, int length, std::span<char> text);

private:
    enum class ListenerStatus { Idle, Binding, Listening, Down };

    void listener_thread();
    int run_session(int slot);
    int slot_receive(int slot, std::span<char> into);
    int slot_send_all(int slot, std::span<const char> text);
    int close_slot_socket(ReaderSlot& slot);
    int close_slot(ReaderSlot& slot);
    void set_listener_status(ListenerStatus status, std::uint16_t port = 0);
    void stop(std::chrono::milliseconds pause);

    Console& console_;
    CardLink& link_;
    ReaderServerSettings settings_;

    // Two slots, as the server has always had; every session runs in slot 0 (so its
    // messages say "Process 0"), slot 1 never holds a connection.
    static constexpr int kSessionSlot = 0;
    std::array<ReaderSlot, 2> slots_;
    bool running_ = false;  // between start and stop; main thread only
    bool network_started_ = false;
    std::atomic<bool> stopping_{false};

    std::mutex listener_lock_;  // guards the three fields below
    std::condition_variable listener_changed_;
    platform::SocketHandle listen_socket_ = platform::kNoSocket;
    ListenerStatus listener_status_ = ListenerStatus::Idle;
    std::uint16_t port_ = 0;
};

}  // namespace netreader
