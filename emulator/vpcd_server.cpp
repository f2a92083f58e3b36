#include "emulator/vpcd_server.h"

#include "emulator/response_translation.h"
#include "emulator/vicc_client.h"
#include "hex/dump.h"

#include <condition_variable>

namespace emulator {
namespace {

// CLA INS P1 P2: the least a card can be sent.
constexpr std::size_t kShortestCommand = 4;
const Bytes kWrongLength{0x67, 0x00};
const Bytes kNoPreciseDiagnosis{0x6F, 0x00};

// The raw link: replies reshaped so that a T=0 client can wait for them.
class RawResponder final : public Responder {
public:
    explicit RawResponder(std::shared_ptr<ViccCard> card) : card_(std::move(card)) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        if (!card_) return std::nullopt;
        if (auto reply = answer_from_held(command, held_)) return reply;
        if (command.size() < kShortestCommand) return kWrongLength;
        // A card found gone is answered 6F 00 until the supervisor closes the links, so that
        // a client never finds a link that accepts while no card is in.
        std::optional<Bytes> reply = card_->transmit(command);
        if (!reply) return kNoPreciseDiagnosis;
        return shape_reply(command, *reply, held_);
    }

private:
    std::shared_ptr<ViccCard> card_;
    HeldResponse held_;
};

// The framed link: whole APDUs, and the reader's controls passed on to the card.
class FramedResponder final : public Responder {
public:
    explicit FramedResponder(std::shared_ptr<ViccCard> card) : card_(std::move(card)) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        if (!card_) return std::nullopt;
        std::optional<Bytes> reply = card_->transmit(command);
        return reply ? std::move(*reply) : kNoPreciseDiagnosis;
    }
    Bytes control(framedlink::Control control) override {
        if (!card_) return {};
        if (control == framedlink::Control::GetAtr) return card_->atr();
        card_->control(control);
        return {};
    }

private:
    std::shared_ptr<ViccCard> card_;
};

// Waits out pause unless a stop is asked for first.
void pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
    std::condition_variable_any waiter;
    std::mutex mutex;
    std::unique_lock lock(mutex);
    waiter.wait_for(lock, stop, pause, [] { return false; });
}

}  // namespace

VpcdServer::VpcdServer(VpcdServerOptions options) : options_(std::move(options)) {
    ServerOptions raw = options_.raw;
    raw.framing = LinkFraming::Raw;
    raw.carries_data = carries_data_for_any_card;
    raw.atr.clear();  // each card's own ATR is told once, when it comes
    if (!raw.connection_numbers) raw.connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
    if (options_.framed) {
        ServerOptions framed = *options_.framed;
        framed.framing = LinkFraming::Framed;
        framed.atr.clear();
        framed.connection_numbers = raw.connection_numbers;
        framed_ = std::make_unique<Server>(responders(LinkFraming::Framed), std::move(framed));
    }
    raw_ = std::make_unique<Server>(responders(LinkFraming::Raw), std::move(raw));
}

VpcdServer::~VpcdServer() { stop(); }

void VpcdServer::note(const std::string& text) const {
    if (options_.on_note) options_.on_note(text);
}

ResponderFactory VpcdServer::responders(LinkFraming framing) {
    return [this, framing]() -> std::unique_ptr<Responder> {
        if (framing == LinkFraming::Framed) return std::make_unique<FramedResponder>(current_card());
        return std::make_unique<RawResponder>(current_card());
    };
}

std::shared_ptr<ViccCard> VpcdServer::current_card() {
    std::lock_guard lock(card_mutex_);
    return card_;
}

bool VpcdServer::start() {
    if (thread_.joinable()) return true;
    platform::start_network();
    if (!options_.card_listens) {
        platform::Socket listener = platform::bind_tcp_listener(options_.card_endpoint);
        if (!listener.valid() || !platform::start_listening(listener.handle(), 4)) return false;
        card_port_ = platform::local_port(listener.handle());
        card_listener_ = std::move(listener);
    } else {
        card_port_ = options_.card_endpoint.port;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void VpcdServer::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    card_listener_.close();
}

platform::Socket VpcdServer::next_card(std::stop_token stop, std::string& from) {
    const int look_ms = static_cast<int>(options_.look_interval.count());
    if (options_.card_listens) {
        platform::Socket socket = connect_within(options_.card_endpoint, std::chrono::milliseconds(1000));
        if (socket.valid()) {
            from = platform::to_string(options_.card_endpoint);
            return socket;
        }
        pause_unless_stopped(stop, options_.connect_retry);
        return {};
    }
    if (platform::wait_readable(card_listener_.handle(), look_ms) != platform::WaitResult::Ready) return {};
    auto accepted = platform::accept_connection(card_listener_.handle());
    if (!accepted) return {};
    from = platform::to_string(accepted->peer);
    return std::move(accepted->socket);
}

void VpcdServer::let_extra_cards_go() {
    if (options_.card_listens) return;
    while (platform::wait_readable(card_listener_.handle(), 0) == platform::WaitResult::Ready) {
        auto accepted = platform::accept_connection(card_listener_.handle());
        if (!accepted) return;
        note("a second card from " + platform::to_string(accepted->peer) + " let go: one card is in already");
    }
}

void VpcdServer::run(std::stop_token stop) {
    bool told_waiting = false;
    while (!stop.stop_requested()) {
        if (!told_waiting) {
            note(options_.card_listens
                     ? "waiting for a card listening at " + platform::to_string(options_.card_endpoint)
                     : "waiting for a card on " +
                           platform::to_string(platform::Ipv4Endpoint{options_.card_endpoint.address, card_port_}));
            told_waiting = true;
        }
        std::string from;
        platform::Socket socket = next_card(stop, from);
        if (!socket.valid()) continue;
        if (!platform::set_send_timeout(socket.handle(), 1000)) continue;
        auto card = std::make_shared<ViccCard>(std::move(socket), options_.timeouts);
        auto atr = card->power_up();
        if (!atr) {
            note("a card from " + from + " let go: " + atr.failure().message());
            continue;
        }
        serve_card(stop, std::move(card), from);
        told_waiting = false;
    }
}

void VpcdServer::serve_card(std::stop_token stop, std::shared_ptr<ViccCard> card, const std::string& from) {
    {
        std::lock_guard lock(card_mutex_);
        card_ = card;
    }
    const bool raw_listens = raw_->start();
    const bool framed_listens = framed_ && framed_->start();
    std::string links = raw_listens ? "raw link on " + platform::to_string(raw_->endpoint())
                                    : "raw link cannot listen on " + platform::to_string(raw_->endpoint());
    if (framed_)
        links += framed_listens ? ", framed link on " + platform::to_string(framed_->endpoint())
                                : ", framed link cannot listen on " + platform::to_string(framed_->endpoint());
    ++insertions_;
    card_in_ = true;
    note("card inserted from " + from + ", ATR " + hex::joined(card->atr()) + "; " + links);
    while (!stop.stop_requested() && card->still_there()) {
        if (options_.card_listens) {
            pause_unless_stopped(stop, options_.look_interval);
        } else {
            if (platform::wait_readable(card_listener_.handle(), static_cast<int>(options_.look_interval.count())) ==
                platform::WaitResult::Ready)
                let_extra_cards_go();
        }
    }
    const std::string why = stop.stop_requested() ? std::string("the emulator stops") : card->why_gone();
    card->let_go();  // a client's exchange still waiting on the card ends now
    if (framed_) framed_->stop("the card was removed");
    raw_->stop("the card was removed");
    {
        std::lock_guard lock(card_mutex_);
        card_.reset();
    }
    card_in_ = false;
    if (!stop.stop_requested())
        note("card removed (" + why + "): every client link closed, no longer listening until a card comes");
}

}  // namespace emulator
