#include "netreader/reader_server.h"

#include "hex/dump.h"
#include "netreader/reader_atr.h"
#include "readerproto/server_frames.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace netreader {
namespace {

using readerproto::build_reply;
using readerproto::kLongestBody;
using readerproto::kLongestReplyData;
using readerproto::parse_frame;
using readerproto::ReaderCommand;
using readerproto::ReaderStatus;

constexpr std::string_view kTraceLead = "NET: ";
// The lead, "%02X " per body byte, then the line end: built in place, as a request
// allocates nothing.
constexpr std::size_t kTraceCapacity = kTraceLead.size() + 3 * kLongestBody + 1;

std::string_view format_trace(std::span<const std::uint8_t> body, std::array<char, kTraceCapacity>& trace) {
    std::size_t at = kTraceLead.copy(trace.data(), kTraceLead.size());
    at += hex::write_spaced(body, std::span(trace).subspan(at));
    trace[at++] = '\n';
    return {trace.data(), at};
}

}  // namespace

ReaderServer::ReaderServer(Console& console, CardLink& link, ReaderServerSettings settings)
    : console_(console), link_(link), settings_(std::move(settings)) {}

ReaderServer::~ReaderServer() {
    if (running_) stop(std::chrono::milliseconds(0));
}

int ReaderServer::start_reader_server() {
    if (running_) return 0;
    if (!network_started_) {
        if (!platform::start_network()) return 0;
        network_started_ = true;
    }
    for (ReaderSlot& slot : slots_) {
        std::lock_guard lock(slot.lock);
        slot.state = SessionState::SessionStopped;
        slot.connection = platform::kNoSocket;
    }
    stopping_ = false;
    set_listener_status(ListenerStatus::Binding);
    running_ = true;
    slots_[kSessionSlot].thread = std::thread([this] { listener_thread(); });
    return 1;
}

int ReaderServer::stop_reader_server() {
    stop(settings_.stop_pause);
    return 1;
}

void ReaderServer::stop(std::chrono::milliseconds pause) {
    {
        // Closing a listener does not wake a thread blocked in accept on Linux; shutting it
        // down does. The listener closes it itself once it has left its loop.
        std::lock_guard lock(listener_lock_);
        stopping_ = true;
        if (listen_socket_ != platform::kNoSocket) platform::shutdown_both(listen_socket_);
    }
    if (running_) {
        for (ReaderSlot& slot : slots_) {
            std::lock_guard lock(slot.lock);
            close_slot(slot);
        }
        for (ReaderSlot& slot : slots_) {
            if (slot.thread.joinable()) slot.thread.join();
        }
    }
    if (network_started_) {
        platform::stop_network();
        network_started_ = false;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    for (ReaderSlot& slot : slots_) {
        slot.thread = std::thread();
        std::lock_guard lock(slot.lock);
        slot.state = SessionState::SessionStopped;
        slot.connection = platform::kNoSocket;
    }
    running_ = false;
    set_listener_status(ListenerStatus::Idle);
}

std::uint16_t ReaderServer::wait_listening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(listener_lock_);
    listener_changed_.wait_for(lock, timeout, [this] {
        return listener_status_ == ListenerStatus::Listening || listener_status_ == ListenerStatus::Down;
    });
    return listener_status_ == ListenerStatus::Listening ? port_ : 0;
}

void ReaderServer::set_listener_status(ListenerStatus status, std::uint16_t port) {
    {
        std::lock_guard lock(listener_lock_);
        listener_status_ = status;
        port_ = port;
    }
    listener_changed_.notify_all();
}

void ReaderServer::listener_thread() {
    platform::Socket listener = platform::bind_tcp_listener(settings_.endpoint);
    if (!listener.valid()) {
        console_print(console_, "Error, Server daemon !!!\n");
        set_listener_status(ListenerStatus::Down);
        return;
    }
    // Listen before the socket is published: a shutdown of a socket that is bound but not
    // yet listening does nothing, and the accept after it would keep the stop waiting.
    const bool listening = platform::start_listening(listener.handle(), platform::kSystemMaxBacklog);
    bool published = false;
    {
        std::lock_guard lock(listener_lock_);
        // A stop that came before the socket was published had nothing to shut down.
        published = !stopping_;
        if (published) listen_socket_ = listener.handle();
    }
    if (!published) {
        set_listener_status(ListenerStatus::Down);
        console_print(console_, "End of Server Daemon\n");
        return;
    }
    if (listening) {
        std::uint16_t port = platform::local_port(listener.handle());
        console_print(console_, "Network Reader ready on port %d...\n", port);
        set_listener_status(ListenerStatus::Listening, port);
    }

    ReaderSlot& slot = slots_[kSessionSlot];
    for (;;) {
        std::optional<platform::Accepted> accepted = platform::accept_connection(listener.handle());
        if (!accepted) break;
        if (settings_.after_accept) settings_.after_accept();
        // Owned here until the session is over; the slot only names it.
        platform::Socket connection = std::move(accepted->socket);
        {
            std::lock_guard lock(slot.lock);
            // A stop that has already closed the slot would never see this connection, and
            // its session would keep the stop waiting: drop the connection instead.
            if (stopping_) break;
            slot.connection = connection.handle();
            slot.state = SessionState::SessionReceiving;
        }
        const auto& address = accepted->peer.address;
        console_print(console_, "Connexion from %d.%d.%d.%d\n", address[0], address[1], address[2], address[3]);
        run_session(kSessionSlot);
        if (stopping_) break;
    }

    {
        std::lock_guard lock(listener_lock_);
        listen_socket_ = platform::kNoSocket;
        listener_status_ = ListenerStatus::Down;
    }
    listener_changed_.notify_all();
    console_print(console_, "End of Server Daemon\n");
}

int ReaderServer::run_session(int index) {
    ReaderSlot& slot = slots_[static_cast<std::size_t>(index)];
    console_print(console_, "Process %d begin\n", index);

    // The request text and, once it is decoded, the reply text over it.
    std::array<char, kSessionBufferSize> received;
    std::array<std::uint8_t, kSessionBufferSize> decoded;
    std::size_t count = 0;
    std::size_t reply_length = 0;

    std::unique_lock lock(slot.lock);
    bool running = true;
    while (running) {
        switch (slot.state) {
        case SessionState::SessionReceiving: {
            if (count == received.size()) {
                slot.state = SessionState::SessionClosing;
                break;
            }
            lock.unlock();
            int got = slot_receive(index, std::span(received).subspan(count));
            lock.lock();
            if (slot.state != SessionState::SessionReceiving) break;
            if (got <= 0) {
                slot.state = SessionState::SessionClosing;
                break;
            }
            count += static_cast<std::size_t>(got);
            int length = parse_frame(std::span<const char>(received.data(), count), decoded);
            if (length == 0) break;
            if (length < 0) {
                slot.state = SessionState::SessionClosing;
                break;
            }
            count = 0;  // whatever followed the frame goes with it
            reply_length = static_cast<std::size_t>(handle_frame(decoded, length, received));
            slot.state = SessionState::SessionReplying;
            break;
        }
        case SessionState::SessionReplying: {
            lock.unlock();
            int sent = slot_send_all(index, std::span<const char>(received.data(), reply_length));
            lock.lock();
            if (slot.state != SessionState::SessionReplying) break;
            slot.state = sent ? SessionState::SessionReceiving : SessionState::SessionClosing;
            break;
        }
        case SessionState::SessionClosing: close_slot(slot); break;
        case SessionState::SessionStopped:
        default: running = false; break;
        }
    }
    lock.unlock();
    console_print(console_, "Process %d end\n", index);
    return 1;
}

int ReaderServer::handle_frame(std::span<std::uint8_t> body, int length, std::span<char> text) {
    if (length < 1 || static_cast<std::size_t>(length) > std::min(body.size(), kLongestBody)) return 0;
    const auto request = body.first(static_cast<std::size_t>(length));

    std::array<char, kTraceCapacity> trace;
    console_write_direct(console_, format_trace(request, trace));

    switch (static_cast<ReaderCommand>(request[0])) {
    case ReaderCommand::CommandApdu:
    case ReaderCommand::CommandApduAlt: {
        console_print(console_, "\n");
        // The card's reply comes back over the APDU, from body byte 1 on.
        std::span<std::uint8_t> apdu = body.subspan(1);
        int result = link_.exchange_apdu(apdu, length - 1);
        if (result > 0 && static_cast<std::size_t>(result) <= std::min(apdu.size(), kLongestReplyData))
            return build_reply(ReaderStatus::StatusOk, apdu.first(static_cast<std::size_t>(result)), text);
        return build_reply(ReaderStatus::StatusFailed, {}, text);
    }
    case ReaderCommand::CommandReset: {
        // The reply's data: 00 00, the ATR's length, then the ATR.
        constexpr std::size_t kAtrLengthAt = 2;
        constexpr std::size_t kAtrAt = 3;
        int atr_count = 0;
        const std::uint8_t* atr = reader_atr(atr_count);
        std::array<std::uint8_t, kLongestReplyData> data{};
        const std::size_t atr_bytes =
            atr ? std::clamp<std::size_t>(static_cast<std::size_t>(std::max(atr_count, 0)), 0, data.size() - kAtrAt)
                : 0;
        data[kAtrLengthAt] = static_cast<std::uint8_t>(atr_bytes);
        std::copy_n(atr, atr_bytes, data.begin() + kAtrAt);
        return build_reply(ReaderStatus::StatusOk, std::span(data).first(kAtrAt + atr_bytes), text);
    }
    default: return build_reply(ReaderStatus::StatusOk, {}, text);
    }
}

int ReaderServer::slot_receive(int index, std::span<char> into) {
    platform::SocketHandle connection = slots_[static_cast<std::size_t>(index)].connection;
    if (connection == platform::kNoSocket) return 0;
    long got = platform::receive_some(connection, platform::as_writable_bytes(into));
    return got > 0 ? static_cast<int>(got) : 0;
}

int ReaderServer::slot_send_all(int index, std::span<const char> text) {
    const ReaderSlot& slot = slots_[static_cast<std::size_t>(index)];
    auto bytes = platform::as_bytes(text);
    while (!bytes.empty()) {
        platform::SocketHandle connection = slot.connection;
        if (connection == platform::kNoSocket) return 0;
        long sent = platform::send_some(connection, bytes);
        if (sent <= 0) return 0;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return 1;
}

int ReaderServer::close_slot_socket(ReaderSlot& slot) {
    platform::SocketHandle connection = slot.connection.exchange(platform::kNoSocket);
    if (connection == platform::kNoSocket) return 0;
    // Wakes the session's receive or send; the listener, which owns the socket, closes it
    // once the session has ended.
    platform::shutdown_both(connection);
    return 1;
}

int ReaderServer::close_slot(ReaderSlot& slot) {
    close_slot_socket(slot);
    slot.state = SessionState::SessionStopped;
    return 1;
}

}  // namespace netreader
