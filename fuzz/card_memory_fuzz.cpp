// The Read and Write dialogs' loops over card memory, fed whatever a card answers: data of
// any value, status words of any value, or a status word where data was asked for.

#include "fuzz/fuzz_support.h"
#include "tests/support/fake_card.h"
#include "workbench/core/card_memory.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The card's answers come from the input, each as long as the raw link lets a client wait
// for (a lone status word or the full reply): other lengths would only stall the exchange.
class Answers {
public:
    void load(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        bytes_.assign(bytes.begin(), bytes.end());
        at_ = 0;
    }
    testsupport::Bytes answer(const testsupport::Bytes& command) {
        std::lock_guard lock(mutex_);
        const std::size_t full = command.size() == 5 ? (command[4] == 0 ? 256u : command[4]) + 2u : 2u;
        const bool status_only = take() & 1;
        testsupport::Bytes reply(status_only ? 2 : full);
        for (auto& byte : reply) byte = take();
        return reply;
    }

private:
    std::uint8_t take() { return at_ < bytes_.size() ? bytes_[at_++] : 0x90; }
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Bench {
    testsupport::FakeCard card;
    Answers answers;
    std::shared_ptr<workbench::LineStore> log = std::make_shared<workbench::LineStore>();
    std::shared_ptr<workbench::ReaderLink> link;

    Bench() {
        card.set_responder([this](const testsupport::Bytes& command) { return answers.answer(command); });
        fuzzsupport::check(card.start(), "the fake card listens");
        link = std::make_shared<workbench::ReaderLink>(log, card.endpoint());
    }
    void make_ready() {
        for (int i = 0; i < 100 && link->state() != workbench::ReaderLinkState::Ready; ++i) {
            link->supervisor_step();
            if (link->state() != workbench::ReaderLinkState::Ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fuzzsupport::check(link->state() == workbench::ReaderLinkState::Ready,
                           "the card link is Ready again within 100 steps");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bench* bench = new Bench;
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const auto address = static_cast<std::uint16_t>(input.byte() << 8 | input.byte());
    const int read_size = (input.byte() << 8 | input.byte()) % 600;
    auto written = input.take(input.byte() * 2u);
    bench->answers.load(input.rest());
    bench->make_ready();

    if (options & 1) {
        workbench::WriteOutcome outcome = workbench::write_memory(*bench->link, *bench->log, address, written);
        fuzzsupport::check(outcome.written >= 0 && static_cast<std::size_t>(outcome.written) <= written.size(),
                           "no more bytes written than given");
    } else {
        std::FILE* dump = std::tmpfile();
        fuzzsupport::check(dump != nullptr, "dump file");
        workbench::ReadOutcome outcome =
            workbench::read_memory(*bench->link, *bench->log, address, read_size, options & 2, dump);
        const long dumped = std::ftell(dump);
        std::fclose(dump);
        fuzzsupport::check(dumped >= 0 && dumped <= read_size, "the dump holds no more than was asked for");
        if (!outcome.failed)
            fuzzsupport::check(dumped == read_size, "a read that did not fail dumps all it was asked for");
    }

    // The single exchanges at their limits, with the buffers they are given.
    std::vector<std::uint8_t> buffer(options >> 2);
    const int single = static_cast<int>(input.size() % 300);
    int read = workbench::read_binary(*bench->link, buffer, single, address);
    fuzzsupport::check(read == -1 || read == 2 || read == single + 2, "read_binary's result");
    fuzzsupport::check(read <= static_cast<int>(buffer.size()), "read_binary copies into what the buffer holds");
    int wrote = workbench::write_binary(*bench->link, buffer, single, address);
    fuzzsupport::check(wrote == -1 || wrote == 2, "write_binary's result");
    return 0;
}
