#include "emulator/replay_mode.h"

#include "emulator/log.h"
#include "emulator/replay.h"
#include "emulator/stop_signal.h"
#include "hex/dump.h"

namespace emulator {
namespace {

class ReplayResponder final : public Responder {
public:
    using Tell = std::function<void(const std::string&)>;
    ReplayResponder(ReplayedCard& card, const Tell& tell) : card_(card), tell_(tell), cursor_(card.power_up()) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        ReplayedCard::Answer answer = card_.answer(cursor_, command);
        if (answer.divergence) tell_(*answer.divergence);
        return std::move(answer.reply);
    }

private:
    ReplayedCard& card_;
    const Tell& tell_;
    ReplayedCard::Cursor cursor_;
};

}  // namespace

int run_replay_mode(const Options& options, ServerOptions server_options, const LinePrinter& print_line,
                    ExchangeTaps* taps) {
    auto recording = read_recording(options.recording.replay_file);
    if (!recording) {
        print_line(stderr, "cardemu: " + recording.failure().message());
        return 1;
    }
    const Bytes atr = recording->atr.value_or(kDefaultAtr);
    server_options.atr = atr;
    if (taps) {
        taps->set_atr_source([atr] { return atr; });
        taps->attach(server_options);
    }
    ReplayedCard card(std::move(recording.value()),
                      options.recording.replay_any ? ReplayOrder::AnyOrder : ReplayOrder::AsRecorded);
    const ReplayResponder::Tell tell = [&](const std::string& divergence) {
        print_line(stderr, "cardemu: " + divergence);
        if (options.log) print_line(stdout, format_time_of_day(WallClock::now()) + " " + divergence);
    };
    Server server([&card, &tell] { return std::make_unique<ReplayResponder>(card, tell); }, std::move(server_options));
    if (!server.start()) {
        print_line(stderr, "cardemu: cannot listen on " + platform::to_string(server.endpoint()) +
                               " (the port is taken, or not allowed)");
        return 1;
    }
    if (taps) taps->begin();
    print_line(stdout, "cardemu: card ready on " + platform::to_string(server.endpoint()) + ", ATR " +
                           hex::joined(atr) + ", replaying " + options.recording.replay_file + " (" +
                           std::to_string(card.recorded()) + " exchanges, " +
                           (options.recording.replay_any ? "any order" : "in order") + ")");
    wait_for_stop_signal();
    server.stop();
    print_line(stdout, "cardemu: stopped");
    return options.recording.strict && card.diverged() ? 1 : 0;
}

}  // namespace emulator
