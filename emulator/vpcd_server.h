#pragma once
// cardemu --vpcd: the reader for cards that speak vsmartcard's card protocol (vicc, Java
// Card simulators and the like). Such a card connects to the card port (or, with the card
// listening, cardemu connects to it); while it is there its commands are served on the raw
// link, with the relay's T=0 shaping (response_translation.h), and whole on the framed link.
// A card coming is an insertion and one leaving a removal: the raw and framed links listen
// only while a card is in, so clients see "no card" as they do with the PC/SC relay. One card
// at a time: another card that connects meanwhile is let go at once.

#include "emulator/server.h"
#include "emulator/vicc_card.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace emulator {

struct VpcdServerOptions {
    platform::Ipv4Endpoint card_endpoint = platform::loopback(platform::kVpcdPort);
    // The card listens at card_endpoint and cardemu connects to it (vsmartcard's reversed mode).
    bool card_listens = false;
    ServerOptions raw;                    // framing set to Raw by the server
    std::optional<ServerOptions> framed;  // nullopt: no framed link
    ViccCardTimeouts timeouts;
    // How often the card is looked at; in the reversed mode, the pause between connects.
    std::chrono::milliseconds look_interval{100};
    std::chrono::milliseconds connect_retry{500};
    std::function<void(const std::string& note)> on_note;
};

class VpcdServer {
public:
    explicit VpcdServer(VpcdServerOptions options);
    ~VpcdServer();
    VpcdServer(const VpcdServer&) = delete;
    VpcdServer& operator=(const VpcdServer&) = delete;

    // Takes the card port (unless the card listens) and starts waiting for cards on a thread
    // of its own. False when the card port cannot be had.
    bool start();
    void stop();

    std::uint16_t card_port() const { return card_port_; }
    // The links' ports, once they have listened (0 before the first card).
    std::uint16_t raw_port() const { return raw_->port(); }
    std::uint16_t framed_port() const { return framed_ ? framed_->port() : 0; }
    // Whether a card is in, and how many have come so far.
    bool card_in() const { return card_in_; }
    unsigned insertions() const { return insertions_; }

private:
    void run(std::stop_token stop);
    // The next card's link, or an invalid socket after a look (or a connect attempt) found none.
    platform::Socket next_card(std::stop_token stop, std::string& from);
    void serve_card(std::stop_token stop, std::shared_ptr<ViccCard> card, const std::string& from);
    void let_extra_cards_go();
    std::shared_ptr<ViccCard> current_card();
    ResponderFactory responders(LinkFraming framing);
    void note(const std::string& text) const;

    VpcdServerOptions options_;
    platform::Socket card_listener_;
    std::uint16_t card_port_ = 0;
    std::unique_ptr<Server> raw_;
    std::unique_ptr<Server> framed_;
    std::mutex card_mutex_;
    std::shared_ptr<ViccCard> card_;  // under card_mutex_
    std::atomic<bool> card_in_{false};
    std::atomic<unsigned> insertions_{0};
    std::jthread thread_;
};

}  // namespace emulator
