#pragma once
// The emulator's listener: any number of connections, each served on its own thread by a
// responder of its own (a CardSession in front of the one shared Card, a T=0 shaper in
// front of a platform card, or a relay session in front of a real card). It speaks the raw
// link (unframed T=0 commands) or the framed link (whole APDUs, each message with its
// length). Nothing is ever sent unasked.

#include "emulator/card.h"
#include "emulator/command_assembler.h"
#include "framedlink/frame_codec.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace emulator {

class CardHost;
class FaultPlan;
struct ExchangeFaults;

struct ApduEvent {
    unsigned connection = 0;  // numbered from 1 in order of arrival
    std::span<const std::uint8_t> command;
    std::span<const std::uint8_t> reply;
};

enum class LinkFraming {
    Raw,     // T=0 commands as they stand; where each ends is the command assembler's rule
    Framed,  // framedlink messages: whole APDUs and the reader's controls
};

struct ServerOptions {
    platform::Ipv4Endpoint endpoint = platform::loopback(platform::kRawLinkPort);
    LinkFraming framing = LinkFraming::Raw;
    // The raw link's rule for which instructions carry Lc data bytes after the header.
    DataInstructionRule carries_data = emulator::carries_data;
    // How long a started but incomplete command may wait for its remaining bytes. On the
    // framed link a message still incomplete after frame_timeout drops the connection,
    // since the stream cannot be brought back into step.
    std::chrono::milliseconds assembly_timeout{500};
    std::chrono::milliseconds frame_timeout{5000};
    // Where connection numbers come from: servers that share one number their connections
    // as one (null: numbered from 1 by this server alone).
    std::shared_ptr<std::atomic<unsigned>> connection_numbers;
    // Connections beyond this many open at once are closed as soon as they are accepted.
    std::size_t max_connections = 256;
    // Each new connection is a card insertion; the ATR is named in its note.
    Bytes atr;
    // Optional; called on the connection's thread, never under the card's lock, just before
    // the reply goes out: in command order for one connection, and before any command a
    // client sends once it has this reply; exchanges running at once keep no set order.
    std::function<void(const ApduEvent&)> on_apdu;
    // Optional; called on the connection's thread once the reply has gone out, so that what
    // it costs (writing a capture, say) overlaps the client's turn instead of adding to it.
    std::function<void(const ApduEvent&)> on_reply_sent;
    std::function<void(const std::string& note)> on_note;
    // Optional (cardemu --control): the faults every exchange goes through; links of one
    // card share one plan.
    std::shared_ptr<FaultPlan> faults;
};

// Answers the commands of one connection, on that connection's thread.
class Responder {
public:
    virtual ~Responder() = default;
    // The reply; nullopt when there is no card to answer any more, and the link is closed.
    virtual std::optional<Bytes> answer(std::span<const std::uint8_t> command) = 0;
    // A control of the framed link: the message to send back (the ATR for GetAtr), or
    // nothing (empty) for the others.
    virtual Bytes control(framedlink::Control /*control*/) { return {}; }
};
using ResponderFactory = std::function<std::unique_ptr<Responder>()>;

class Server {
public:
    // The card must outlive the server. Both framings serve it.
    Server(Card& card, ServerOptions options);
    // Each connection gets a responder of its own from make_responder.
    Server(ResponderFactory make_responder, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens, then accepts on a thread of its own. False when the endpoint cannot
    // be had (taken, or not allowed). After a stop it listens again on the same port.
    bool start();
    // Closes the listener and every connection and joins all threads. Safe to call again.
    // why ends each connection's note ("#1 closed: the emulator stops").
    void stop(const std::string& why = "the emulator stops");

    std::uint16_t port() const { return port_.load(); }
    // Where it listens, or will: the port it had once started.
    const platform::Ipv4Endpoint& endpoint() const { return options_.endpoint; }
    std::size_t open_connections();

private:
    struct Connection {
        unsigned id = 0;
        platform::Socket socket;
        std::thread thread;
        bool finished = false;  // under connections_mutex_
    };

    void accept_loop();
    void serve(Connection& connection);
    // Each returns why the connection ends.
    std::string serve_raw(Connection& connection, Responder& responder);
    std::string serve_framed(Connection& connection, Responder& responder);
    // Answers one command; a failure says why the client has to be dropped.
    platform::Status answer(Connection& connection, Responder& responder, std::span<const std::uint8_t> command);
    // Holds, stalls or cuts the reply as the faults say; a failure says why the link ends.
    platform::Status suffer(Connection& connection, const ExchangeFaults& faults, std::span<const std::uint8_t> reply);
    // One framed message in one send; false when it cannot leave.
    static bool send_message(Connection& connection, std::span<const std::uint8_t> message);
    void note(const std::string& text) const;
    void reap_finished();

    std::shared_ptr<CardHost> own_host_;  // the memory card's, for the first constructor
    ResponderFactory make_responder_;
    ServerOptions options_;
    platform::Socket listener_;
    std::atomic<std::uint16_t> port_{0};  // written by start(), which a control thread may call
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::string stop_reason_;  // written before stopping_ is set
    std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace emulator
