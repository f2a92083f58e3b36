#include "emulator/card_host.h"

#include "emulator/memory_smart_card.h"
#include "emulator/response_translation.h"
#include "iso7816/raw_link.h"
#include "iso7816/status_words.h"

#include <mutex>

namespace emulator {
namespace {

// What a card that answers less than a status word is taken to have said.
constexpr iso7816::StatusWord kNoValidReply = iso7816::sw::kNoPreciseDiagnosis;

// One plain mutex for every command: each holds it for a copy of at most 256 bytes, and a
// reader-writer lock, which let READ BINARY run side by side, made the other commands
// (SELECT, UPDATE) wait behind streams of readers: with 256 clients sending the mix real
// clients send it gave x0.72 of the minimal server with p99 stalls of 0.12 s, against x0.97
// with this mutex (bench/emulator_clients --mix real).
class MemoryCardResponder final : public Responder {
public:
    MemoryCardResponder(Card& card, std::mutex& card_mutex) : card_(card), card_mutex_(card_mutex) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        std::lock_guard lock(card_mutex_);
        return card_.process(session_, command);
    }

private:
    Card& card_;
    std::mutex& card_mutex_;
    CardSession session_;
};

// Whole APDUs and the framed link's controls in front of one SmartCard under a lock.
class WholeApduResponder final : public Responder {
public:
    WholeApduResponder(SmartCard& card, std::mutex& mutex, Bytes atr)
        : card_(card), mutex_(mutex), atr_(std::move(atr)) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        std::lock_guard lock(mutex_);
        return card_.transmit(command);
    }
    Bytes control(framedlink::Control control) override {
        switch (control) {
        case framedlink::Control::PowerOn:
        case framedlink::Control::Reset: {
            std::lock_guard lock(mutex_);
            card_.reset();
            return {};
        }
        case framedlink::Control::GetAtr: return atr_;
        case framedlink::Control::PowerOff: break;
        }
        return {};
    }

private:
    SmartCard& card_;
    std::mutex& mutex_;
    Bytes atr_;
};

// The memory card's framed responder owns the whole-APDU view of its connection.
class MemoryCardFramedResponder final : public Responder {
public:
    MemoryCardFramedResponder(Card& card, std::mutex& mutex, Bytes atr)
        : view_(card, atr), whole_(view_, mutex, std::move(atr)) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override { return whole_.answer(command); }
    Bytes control(framedlink::Control control) override { return whole_.control(control); }

private:
    MemorySmartCard view_;
    WholeApduResponder whole_;
};

class MemoryCardHost final : public CardHost {
public:
    MemoryCardHost(Card& card, Bytes atr) : card_(card), atr_(std::move(atr)) {}
    Bytes atr() const override { return atr_; }
    std::unique_ptr<Responder> responder(LinkFraming framing) override {
        if (framing == LinkFraming::Framed) return std::make_unique<MemoryCardFramedResponder>(card_, mutex_, atr_);
        return std::make_unique<MemoryCardResponder>(card_, mutex_);
    }
    DataInstructionRule raw_data_rule() const override { return carries_data; }

private:
    Card& card_;
    Bytes atr_;
    std::mutex mutex_;
};

// T=0 on the raw link: the card's whole reply cut to what the client can wait for.
class T0ShapingResponder final : public Responder {
public:
    T0ShapingResponder(SmartCard& card, std::mutex& mutex) : card_(card), mutex_(mutex) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        if (auto held = answer_from_held(command, held_)) return held;
        Bytes reply;
        {
            std::lock_guard lock(mutex_);
            reply = card_.transmit(command);
        }
        if (reply.size() < iso7816::raw_link::kStatusOnly) {
            const auto status = iso7816::status_bytes(kNoValidReply);
            reply.assign(status.begin(), status.end());
        }
        return shape_reply(command, reply, held_);
    }

private:
    SmartCard& card_;
    std::mutex& mutex_;
    HeldResponse held_;
};

class SmartCardHost final : public CardHost {
public:
    SmartCardHost(std::unique_ptr<SmartCard> card, std::optional<Bytes> atr)
        : card_(std::move(card)), atr_(atr ? std::move(*atr) : card_->atr()) {}
    Bytes atr() const override { return atr_; }
    std::unique_ptr<Responder> responder(LinkFraming framing) override {
        if (framing == LinkFraming::Framed) return std::make_unique<WholeApduResponder>(*card_, mutex_, atr_);
        return std::make_unique<T0ShapingResponder>(*card_, mutex_);
    }
    DataInstructionRule raw_data_rule() const override { return carries_data_for_any_card; }

private:
    std::unique_ptr<SmartCard> card_;
    Bytes atr_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CardHost> host_memory_card(Card& card, Bytes atr) {
    return std::make_shared<MemoryCardHost>(card, std::move(atr));
}

std::shared_ptr<CardHost> host_smart_card(std::unique_ptr<SmartCard> card, std::optional<Bytes> atr) {
    return std::make_shared<SmartCardHost>(std::move(card), std::move(atr));
}

}  // namespace emulator
