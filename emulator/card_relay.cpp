#include "emulator/card_relay.h"

namespace emulator {
namespace {

// CLA INS P1 P2: the least a card can be sent.
constexpr std::size_t kShortestCommand = 4;
const Bytes kWrongLength{0x67, 0x00};
const Bytes kNoPreciseDiagnosis{0x6F, 0x00};

bool card_is_gone(PcscProblem problem) {
    return problem == PcscProblem::CardRemoved || problem == PcscProblem::CardReset ||
           problem == PcscProblem::ReaderGone || problem == PcscProblem::NoService;
}

class RelayResponder final : public Responder {
public:
    explicit RelayResponder(CardRelay& relay) : relay_(relay) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        return relay_.answer(held_, command);
    }

private:
    CardRelay& relay_;
    HeldResponse held_;
};

}  // namespace

PcscResult<std::string> choose_reader(const std::vector<std::string>& readers, const std::string& wanted) {
    if (readers.empty()) return pcsc_failure(PcscProblem::NoReader);
    if (wanted.empty()) return PcscResult<std::string>(readers.front());
    const std::string* starts_alike = nullptr;
    std::size_t alike = 0;
    std::string names;
    for (const std::string& reader : readers) {
        if (reader == wanted) return PcscResult<std::string>(reader);
        if (reader.starts_with(wanted)) {
            starts_alike = &reader;
            ++alike;
        }
        names += (names.empty() ? "'" : ", '") + reader + "'";
    }
    if (alike == 1) return PcscResult<std::string>(*starts_alike);
    return pcsc_failure(PcscProblem::ReaderNotFound, "readers: " + names);
}

CardRelay::CardRelay(PcscAccess& access, std::function<void(const std::string&)> note)
    : access_(access), note_(std::move(note)) {}

PcscResult<ConnectedCard> CardRelay::connect(const std::string& wanted_reader) {
    std::lock_guard lock(card_mutex_);
    auto readers = access_.list_readers();
    if (!readers) return readers.failure();
    auto reader = choose_reader(readers.value(), wanted_reader);
    if (!reader) return reader.failure();
    auto card = access_.connect(reader.value());
    connected_atr_ = card ? card->atr : Bytes{};
    if (card) gone_ = PcscProblem::None;
    return card;
}

Bytes CardRelay::connected_atr() {
    std::lock_guard lock(card_mutex_);
    return connected_atr_;
}

PcscProblem CardRelay::card_status() {
    std::lock_guard lock(card_mutex_);
    if (gone_ != PcscProblem::None) return gone_;
    return access_.card_status();
}

PcscResult<ReaderEvents> CardRelay::reader_events(const std::string& reader) {
    std::lock_guard lock(card_mutex_);
    return access_.reader_events(reader);
}

std::optional<std::chrono::steady_clock::time_point> CardRelay::last_reply_for_gone_card() {
    std::lock_guard lock(card_mutex_);
    if (gone_ == PcscProblem::None) return std::nullopt;
    return last_gone_reply_;
}

void CardRelay::disconnect() {
    std::lock_guard lock(card_mutex_);
    access_.disconnect();
    connected_atr_.clear();
}

void CardRelay::call_on_trouble(std::function<void()> wake) {
    std::lock_guard lock(wake_mutex_);
    wake_ = std::move(wake);
}

void CardRelay::tell_trouble() {
    std::lock_guard lock(wake_mutex_);
    if (wake_) wake_();
}

std::optional<Bytes> CardRelay::answer(HeldResponse& held, std::span<const std::uint8_t> command) {
    if (auto reply = answer_from_held(command, held)) return reply;
    // Too short for any card; the PC/SC service would refuse it.
    if (command.size() < kShortestCommand) return kWrongLength;
    std::unique_lock lock(card_mutex_);
    if (gone_ != PcscProblem::None) {
        last_gone_reply_ = std::chrono::steady_clock::now();
        return kNoPreciseDiagnosis;
    }
    PcscResult<Bytes> reply = access_.transmit(command);
    if (!reply && card_is_gone(reply.failure().problem)) {
        gone_ = reply.failure().problem;
        last_gone_reply_ = std::chrono::steady_clock::now();
    }
    lock.unlock();
    if (!reply) {
        const PcscFailure& failure = reply.failure();
        if (note_)
            note_("exchange failed (" + describe(failure.problem) +
                  (failure.detail.empty() ? "" : ", " + failure.detail) + "): answered 6F 00");
        tell_trouble();
        return kNoPreciseDiagnosis;
    }
    if (reply->size() < 2) {
        if (note_) note_("the card's reply has no status word: answered 6F 00");
        return kNoPreciseDiagnosis;
    }
    return shape_reply(command, reply.value(), held);
}

ResponderFactory CardRelay::responders() {
    return [this] { return std::make_unique<RelayResponder>(*this); };
}

}  // namespace emulator
