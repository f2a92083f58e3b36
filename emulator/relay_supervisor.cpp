#include "emulator/relay_supervisor.h"

#include "hex/dump.h"

#include <algorithm>

namespace emulator {
namespace {

std::string protocol_name(CardProtocol protocol) { return protocol == CardProtocol::T1 ? "T=1" : "T=0"; }

std::string with_detail(const std::string& text, const std::string& detail) {
    return detail.empty() ? text : text + " (" + detail + ")";
}

RelaySupervisor::Look serving_look() { return {true, PcscProblem::None, {}, false}; }
RelaySupervisor::Look waiting_look(PcscProblem problem, std::string detail = {}) {
    return {false, problem, std::move(detail), false};
}

}  // namespace

RelaySupervisor::RelaySupervisor(CardRelay& relay, Server& server, std::string wanted_reader,
                                 std::function<void(const std::string&)> note,
                                 std::chrono::milliseconds removal_unseen_bound)
    : relay_(relay),
      server_(server),
      wanted_reader_(std::move(wanted_reader)),
      note_(std::move(note)),
      removal_unseen_bound_(removal_unseen_bound) {
    relay_.call_on_trouble([this] { wake(); });
}

RelaySupervisor::~RelaySupervisor() {
    relay_.call_on_trouble({});
    stop_watching();
}

void RelaySupervisor::wake() {
    {
        std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void RelaySupervisor::let_gone_replies_leave() {
    const auto give_up = std::chrono::steady_clock::now() + 10 * kGoneReplyGrace;
    while (auto last = relay_.last_reply_for_gone_card()) {
        const auto until = std::min(*last + kGoneReplyGrace, give_up);
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_until(until);
    }
}

bool RelaySupervisor::removal_still_unseen() {
    if (!removal_) return false;
    auto events = relay_.reader_events(removal_->reader);
    const bool unseen = events && events->card_present && events->count == removal_->reader_events &&
                        std::chrono::steady_clock::now() - removal_->at < removal_unseen_bound_;
    if (!unseen) removal_.reset();
    return unseen;
}

std::string RelaySupervisor::where() const { return platform::to_string(server_.endpoint()); }

RelaySupervisor::Look RelaySupervisor::step() {
    if (serving_) {
        const PcscProblem problem = relay_.card_status();
        if (problem == PcscProblem::None) return serving_look();
        let_gone_replies_leave();
        server_.stop(describe(problem));
        relay_.disconnect();
        serving_ = false;
        if (problem == PcscProblem::CardRemoved)
            removal_ = Removal{card_.reader, card_.reader_events, std::chrono::steady_clock::now()};
        if (note_)
            note_(describe(problem) + " ('" + card_.reader + "'): every client link closed, " + where() +
                  " no longer listening");
        return waiting_look(problem);
    }
    if (removal_still_unseen()) return waiting_look(PcscProblem::NoCard);
    auto card = relay_.connect(wanted_reader_);
    if (!card) return waiting_look(card.failure().problem, card.failure().detail);
    if (!server_.start()) {
        relay_.disconnect();
        return {false, PcscProblem::None, {}, true};
    }
    card_ = std::move(card).value();
    serving_ = true;
    if (note_)
        note_("card ready on " + where() + ", relayed to the card in '" + card_.reader + "', ATR " +
              hex::joined(card_.atr) + ", " + protocol_name(card_.protocol));
    return serving_look();
}

std::string RelaySupervisor::waiting_note(const Look& look) const {
    const std::string meanwhile = "; " + where() + " does not listen meanwhile";
    if (look.cannot_listen) return "cannot listen on " + where() + " (the port is taken, or not allowed); trying again";
    const std::string reader =
        wanted_reader_.empty() ? std::string("a PC/SC reader") : "the reader '" + wanted_reader_ + "'";
    switch (look.problem) {
    case PcscProblem::NoCard:
    case PcscProblem::CardRemoved:
    case PcscProblem::CardReset: return "waiting for a card in " + reader + meanwhile;
    case PcscProblem::NoReader:
    case PcscProblem::ReaderGone: return "waiting for " + reader + meanwhile;
    case PcscProblem::ReaderNotFound: return with_detail("waiting for " + reader, look.detail) + meanwhile;
    case PcscProblem::NoService: return "waiting for the PC/SC service" + meanwhile;
    default: return with_detail("cannot connect to the card", look.detail) + ", trying again" + meanwhile;
    }
}

void RelaySupervisor::start_watching(std::chrono::milliseconds interval, PcscProblem told) {
    if (watcher_.joinable()) return;
    watcher_ = std::jthread([this, interval, told](std::stop_token stop) { watch(stop, interval, told); });
}

void RelaySupervisor::stop_watching() {
    if (!watcher_.joinable()) return;
    watcher_.request_stop();
    wake();
    watcher_.join();
}

void RelaySupervisor::watch(std::stop_token stop, std::chrono::milliseconds interval, PcscProblem told) {
    bool told_cannot_listen = false;
    while (!stop.stop_requested()) {
        const bool was_serving = serving_;
        const Look look = step();
        if (look.serving || was_serving) {  // step() told of the change itself
            told = PcscProblem::None;
            told_cannot_listen = false;
        } else if (look.cannot_listen ? !told_cannot_listen : look.problem != told) {
            if (note_) note_(waiting_note(look));
            told = look.problem;
            told_cannot_listen = look.cannot_listen;
        }
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, stop, interval, [this] { return woken_; });
        woken_ = false;
    }
}

}  // namespace emulator
