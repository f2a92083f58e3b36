#pragma once
// A card in a PC/SC reader, faked behind PcscAccess: it answers as a T=1 card does, each
// command with the reply set for it (data and SW1 SW2 at once), and 6D 00 for others. It
// records what it was sent. The card can be taken out and put back from another thread; the
// reader counts each as an event, as the PC/SC service does.

#include "emulator/pcsc_access.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace emulator::fake {

class FakePcscCard final : public PcscAccess {
public:
    std::vector<std::string> readers{"Fake Reader 00 00"};
    std::atomic<bool> service_up{true};
    // Set for the next transmit only: it fails with this problem.
    std::atomic<PcscProblem> fail_next_transmit{PcscProblem::None};

    void answer(const Bytes& command, const Bytes& reply) {
        std::lock_guard lock(mutex_);
        replies_[command] = reply;
    }
    void remove() {
        present_ = false;
        ++events_;
    }
    // A new card: counted before it shows, so that a connection made meanwhile is to this one.
    void insert() {
        ++insertions_;
        ++events_;
        present_ = true;
    }
    std::vector<Bytes> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    PcscResult<std::vector<std::string>> list_readers() override {
        if (!service_up) return pcsc_failure(PcscProblem::NoService);
        return PcscResult<std::vector<std::string>>(readers);
    }
    PcscResult<ConnectedCard> connect(const std::string& reader) override {
        if (!present_) return pcsc_failure(PcscProblem::NoCard);
        connected_to_ = insertions_.load();
        return PcscResult<ConnectedCard>(
            ConnectedCard{reader, Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}, CardProtocol::T1, events_.load()});
    }
    PcscResult<Bytes> transmit(std::span<const std::uint8_t> command) override {
        if (auto problem = fail_next_transmit.exchange(PcscProblem::None); problem != PcscProblem::None)
            return pcsc_failure(problem, "faked");
        if (card_status() != PcscProblem::None) return pcsc_failure(PcscProblem::CardRemoved);
        std::lock_guard lock(mutex_);
        const Bytes key(command.begin(), command.end());
        sent_.push_back(key);
        auto found = replies_.find(key);
        return PcscResult<Bytes>(found == replies_.end() ? Bytes{0x6D, 0x00} : found->second);
    }
    PcscProblem card_status() override {
        if (!service_up) return PcscProblem::NoService;
        return present_ && connected_to_ == insertions_ ? PcscProblem::None : PcscProblem::CardRemoved;
    }
    PcscResult<ReaderEvents> reader_events(const std::string&) override {
        if (!service_up) return pcsc_failure(PcscProblem::NoService);
        return PcscResult<ReaderEvents>(ReaderEvents{present_, events_});
    }
    void disconnect() override { connected_to_ = -1; }

private:
    std::mutex mutex_;
    std::map<Bytes, Bytes> replies_;
    std::vector<Bytes> sent_;
    std::atomic<bool> present_{true};
    std::atomic<int> insertions_{0};
    std::atomic<int> connected_to_{-1};
    std::atomic<std::uint32_t> events_{0};
};

}  // namespace emulator::fake
