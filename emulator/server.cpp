#include "emulator/server.h"

#include "emulator/card_host.h"
#include "emulator/command_assembler.h"
#include "emulator/fault_plan.h"
#include "hex/dump.h"
#include "iso7816/status_words.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

namespace emulator {
namespace {

// A client that stops reading is dropped once a reply cannot leave within this time.
constexpr int kSendTimeoutMs = 1000;
// Pause after a failed accept (out of descriptors, say) so the acceptor does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr const char* kCannotSend = "dropped: its replies cannot be sent (it does not read them, or it is gone)";
constexpr const char* kNoCard = "closed: the card is gone";
constexpr const char* kStalled = "closed: its reply was stalled";
constexpr const char* kDropped = "dropped mid-reply (fault drop-link)";

const char* control_name(framedlink::Control control) {
    switch (control) {
    case framedlink::Control::PowerOff: return "power off";
    case framedlink::Control::PowerOn: return "power on";
    case framedlink::Control::Reset: return "reset";
    case framedlink::Control::GetAtr: return "ATR asked";
    }
    return "control";
}

// A frame holds at most 65,535 bytes: a longer reply (an extended Le of 00 00 on a file of
// 64 KiB) keeps what fits, and 62 82 says the data ended early.
void fit_in_a_frame(Bytes& reply) {
    if (reply.size() <= framedlink::kLongestMessage) return;
    reply.resize(framedlink::kLongestMessage);
    const auto ended_early = iso7816::status_bytes(iso7816::sw::kEndReachedBeforeLe);
    std::copy(ended_early.begin(), ended_early.end(), reply.end() - ended_early.size());
}

}  // namespace

Server::Server(Card& card, ServerOptions options)
    : own_host_(host_memory_card(card, options.atr)), options_(std::move(options)) {
    if (!options_.connection_numbers) options_.connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
    make_responder_ = [host = own_host_, framing = options_.framing] { return host->responder(framing); };
}

Server::Server(ResponderFactory make_responder, ServerOptions options)
    : make_responder_(std::move(make_responder)), options_(std::move(options)) {
    if (!options_.connection_numbers) options_.connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
}

Server::~Server() { stop(); }

bool Server::start() {
    if (listener_.valid()) return true;
    platform::start_network();
    platform::Socket listener = platform::bind_tcp_listener(options_.endpoint);
    if (!listener.valid() || !platform::start_listening(listener.handle(), platform::kSystemMaxBacklog)) return false;
    port_ = platform::local_port(listener.handle());
    options_.endpoint.port = port_.load();
    listener_ = std::move(listener);
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop(const std::string& why) {
    if (!listener_.valid()) return;
    stop_reason_ = why;
    stopping_ = true;
    if (options_.faults) options_.faults->release_waits();
    platform::shutdown_both(listener_.handle());
    if (acceptor_.joinable()) acceptor_.join();
    // Closed before any link is: Winsock still accepts on a listener that is shut down, and a
    // client whose link closed would reconnect at once and take a card that is gone for one
    // inserted.
    listener_.close();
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
        const unsigned id = options_.connection_numbers->fetch_add(1);
        const std::string name = "#" + std::to_string(id);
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
    std::unique_ptr<Responder> responder = make_responder_();
    std::string ending = options_.framing == LinkFraming::Framed ? serve_framed(connection, *responder)
                                                                 : serve_raw(connection, *responder);
    if (stopping_) ending = "closed: " + stop_reason_;
    note("#" + std::to_string(connection.id) + " " + ending);
    std::lock_guard lock(connections_mutex_);
    connection.socket.close();
    connection.finished = true;
}

std::string Server::serve_raw(Connection& connection, Responder& responder) {
    using Clock = std::chrono::steady_clock;
    const platform::SocketHandle socket = connection.socket.handle();
    CommandAssembler assembler(options_.carries_data);
    std::array<std::uint8_t, 4096> buffer{};
    Clock::time_point last_bytes = Clock::now();

    while (!stopping_) {
        // A started command waits for its remaining bytes only so long; an idle link waits in
        // the receive itself, which stop() ends by shutting the link down.
        if (!assembler.empty()) {
            auto left = options_.assembly_timeout -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_bytes);
            const int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            auto ready = platform::wait_readable(socket, wait_ms);
            if (ready == platform::WaitResult::Failed) return "dropped: the link failed";
            if (ready == platform::WaitResult::TimedOut) {
                auto command = assembler.flush();
                if (auto answered = answer(connection, responder, *command); !answered)
                    return answered.failure().reason;
                continue;
            }
        }
        long received = platform::receive_some(socket, buffer);
        if (received <= 0) return received < 0 ? "dropped: the link failed" : "closed by the client";
        last_bytes = Clock::now();
        assembler.feed(std::span(buffer).first(static_cast<std::size_t>(received)));
        while (auto command = assembler.next()) {
            if (auto answered = answer(connection, responder, *command); !answered) return answered.failure().reason;
        }
    }
    return "closed by the client";
}

std::string Server::serve_framed(Connection& connection, Responder& responder) {
    const platform::SocketHandle socket = connection.socket.handle();
    const std::string name = "#" + std::to_string(connection.id);
    framedlink::FrameDecoder decoder;
    std::vector<std::uint8_t> buffer(framedlink::kLengthBytes + framedlink::kLongestMessage);

    while (!stopping_) {
        // The rest of a started message must follow soon; an idle link waits in the receive.
        if (!decoder.empty()) {
            auto ready = platform::wait_readable(socket, static_cast<int>(options_.frame_timeout.count()));
            if (ready == platform::WaitResult::Failed) return "dropped: the link failed";
            if (ready == platform::WaitResult::TimedOut) return "dropped: a message stayed incomplete";
        }
        long received = platform::receive_some(socket, buffer);
        if (received <= 0) return received < 0 ? "dropped: the link failed" : "closed by the client";
        decoder.feed(std::span(buffer).first(static_cast<std::size_t>(received)));
        while (auto message = decoder.next()) {
            if (message->size() == 1) {
                auto control = framedlink::control_in(*message);
                if (!control) continue;  // a control this card side does not know needs no answer
                note(name + " " + control_name(*control));
                Bytes reply = responder.control(*control);
                if (!reply.empty() && !send_message(connection, reply)) return kCannotSend;
                continue;
            }
            if (message->empty()) continue;
            if (auto answered = answer(connection, responder, *message); !answered) return answered.failure().reason;
        }
    }
    return "closed by the client";
}

platform::Status Server::answer(Connection& connection, Responder& responder, std::span<const std::uint8_t> command) {
    std::optional<Bytes> reply = responder.answer(command);
    if (!reply) return platform::failure(kNoCard);
    ExchangeFaults faults;
    if (options_.faults) {
        faults = options_.faults->next_exchange(connection.id);
        options_.faults->apply(faults, *reply);
    }
    if (options_.framing == LinkFraming::Framed) fit_in_a_frame(*reply);
    // Noted before the reply leaves: a client acts on its reply at once, and the log must
    // not show that client's next exchange (on another connection too) before this one.
    if (options_.on_apdu) options_.on_apdu(ApduEvent{connection.id, command, *reply});
    if (options_.faults)
        if (auto suffered = suffer(connection, faults, *reply); !suffered) return suffered;
    // A send that times out means the client has left replies unread for long.
    const bool sent = options_.framing == LinkFraming::Framed ? send_message(connection, *reply)
                                                              : platform::send_all(connection.socket.handle(), *reply);
    if (!sent) return platform::failure(kCannotSend);
    if (options_.on_reply_sent) options_.on_reply_sent(ApduEvent{connection.id, command, *reply});
    return platform::success();
}

platform::Status Server::suffer(Connection& connection, const ExchangeFaults& faults,
                                std::span<const std::uint8_t> reply) {
    if (faults.delay.count() > 0 && !options_.faults->pause(faults.delay, stopping_) && stopping_)
        return platform::failure(kStalled);
    if (faults.stall) {
        options_.faults->pause(std::nullopt, stopping_);
        return platform::failure(kStalled);
    }
    if (!faults.drop_link) return platform::success();
    Bytes wire(reply.begin(), reply.end());
    if (options_.framing == LinkFraming::Framed)
        if (auto frame = framedlink::encode_frame(reply)) wire = std::move(*frame);
    if (wire.size() > 1) platform::send_all(connection.socket.handle(), std::span(wire).first(wire.size() / 2));
    return platform::failure(kDropped);
}

bool Server::send_message(Connection& connection, std::span<const std::uint8_t> message) {
    std::optional<Bytes> frame = framedlink::encode_frame(message);
    return frame && platform::send_all(connection.socket.handle(), *frame);
}

}  // namespace emulator
