// Workbench script files, run against a memory card with a clock that never really sleeps.

#include "fuzz/fuzz_support.h"
#include "tests/support/fake_card.h"
#include "workbench/core/clock.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"
#include "workbench/core/script_run.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class InstantClock final : public workbench::Clock {
public:
    std::chrono::milliseconds now() override { return std::chrono::milliseconds(now_.load()); }
    void sleep_for(std::chrono::milliseconds duration) override { now_ += duration.count(); }

private:
    std::atomic<long long> now_{0};
};

// One card and one link for the whole process, never destroyed.
struct Bench {
    testsupport::FakeCard card;
    workbench::ScriptContext context;

    Bench() {
        card.set_responder(testsupport::memory_card_reply);
        fuzzsupport::check(card.start(), "the fake card listens");
        context.log = std::make_shared<workbench::LineStore>();
        context.link = std::make_shared<workbench::ReaderLink>(context.log, card.endpoint());
        context.options = std::make_shared<workbench::DebugOptions>();
        context.clock = std::make_shared<InstantClock>();
    }

    // Steps until the link is Ready (an input may have left stray bytes that cost it).
    void make_ready() {
        for (int i = 0; i < 100 && context.link->state() != workbench::ReaderLinkState::Ready; ++i) {
            context.link->supervisor_step();
            if (context.link->state() != workbench::ReaderLinkState::Ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fuzzsupport::check(context.link->state() == workbench::ReaderLinkState::Ready,
                           "the card link is Ready again within 100 steps");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bench* bench = new Bench;
    fuzzsupport::Input input(data, size);
    const std::uint8_t choices = input.byte();
    bench->context.options->display_comments = choices & 1;
    bench->context.options->display_pdus = (choices >> 1) & 1;
    bench->context.options->trace = (choices >> 2) & 1;
    std::string path = fuzzsupport::scratch_file("script.txt", input.rest());
    bench->make_ready();
    std::uint32_t code = workbench::script_runner(bench->context, path);
    fuzzsupport::check(code == workbench::kScriptCompleted, "a readable script runs to its end");
    return 0;
}
