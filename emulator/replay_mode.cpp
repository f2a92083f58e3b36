#include "emulator/replay_mode.h"

#include "emulator/log.h"
#include "emulator/replay.h"
#include "emulator/stop_signal.h"
#include "hex/dump.h"

#include <atomic>
#include <memory>

namespace emulator {
namespace {

class ReplayResponder final : public Responder {
public:
    using Tell = std::function<void(const std::string&)>;
    ReplayResponder(ReplayedCard& card, RecordedLink link, const Bytes& atr, const Tell& tell)
        : card_(card), atr_(atr), tell_(tell), cursor_(card.power_up(link)) {}
    std::optional<Bytes> answer(std::span<const std::uint8_t> command) override {
        ReplayedCard::Answer answer = card_.answer(cursor_, command);
        if (answer.divergence) tell_(*answer.divergence);
        return std::move(answer.reply);
    }
    // The framed link's controls: the recorded ATR; powering and resetting change nothing.
    Bytes control(framedlink::Control control) override {
        return control == framedlink::Control::GetAtr ? atr_ : Bytes{};
    }

private:
    ReplayedCard& card_;
    const Bytes& atr_;
    const Tell& tell_;
    ReplayedCard::Cursor cursor_;
};

std::unique_ptr<Server> replay_server(ReplayedCard& card, RecordedLink link, const Bytes& atr,
                                      const ReplayResponder::Tell& tell, ServerOptions options) {
    options.framing = link == RecordedLink::Framed ? LinkFraming::Framed : LinkFraming::Raw;
    return std::make_unique<Server>(
        [&card, link, &atr, &tell] { return std::make_unique<ReplayResponder>(card, link, atr, tell); },
        std::move(options));
}

}  // namespace

int run_replay_mode(const Options& options, ServerOptions server_options, ServerOptions framed_options,
                    const LinePrinter& print_line, ExchangeTaps* taps) {
    auto recording = read_recording(options.recording.replay_file);
    if (!recording) {
        print_line(stderr, "cardemu: " + recording.failure().message());
        return 1;
    }
    const Bytes atr = recording->atr.value_or(kDefaultAtr);
    // The raw link's recorded commands are T=0 commands, which the framed link does not
    // carry: it plays only power-ups recorded on it.
    const bool framed = recording->has(RecordedLink::Framed);
    if (!framed && options.framed_port) {
        print_line(stderr, "cardemu: --framed-port: " + options.recording.replay_file +
                               " holds no power-up of the framed link (raw-link commands are T=0 commands)");
        return 1;
    }
    auto connection_numbers = std::make_shared<std::atomic<unsigned>>(1);
    for (ServerOptions* link : {&server_options, &framed_options}) {
        link->atr = atr;
        link->connection_numbers = connection_numbers;
        link->framing = link == &framed_options ? LinkFraming::Framed : LinkFraming::Raw;
        if (taps) taps->attach(*link);
    }
    if (taps) taps->set_atr_source([atr] { return atr; });
    ReplayedCard card(std::move(recording.value()),
                      options.recording.replay_any ? ReplayOrder::AnyOrder : ReplayOrder::AsRecorded);
    const ReplayResponder::Tell tell = [&](const std::string& divergence) {
        print_line(stderr, "cardemu: " + divergence);
        if (options.log) print_line(stdout, format_time_of_day(WallClock::now()) + " " + divergence);
    };
    auto server = replay_server(card, RecordedLink::Raw, atr, tell, std::move(server_options));
    if (!server->start()) {
        print_line(stderr, "cardemu: cannot listen on " + platform::to_string(server->endpoint()) +
                               " (the port is taken, or not allowed)");
        return 1;
    }
    std::unique_ptr<Server> framed_server;
    if (framed) {
        framed_server = replay_server(card, RecordedLink::Framed, atr, tell, std::move(framed_options));
        if (framed_server->start()) {
            print_line(stdout, "cardemu: framed link on " + platform::to_string(framed_server->endpoint()));
        } else if (options.framed_port) {
            print_line(stderr, "cardemu: cannot listen on " + platform::to_string(framed_server->endpoint()) +
                                   " for the framed link (the port is taken, or not allowed)");
            return 1;
        } else {
            print_line(stderr, "cardemu: no framed link: " + platform::to_string(framed_server->endpoint()) +
                                   " is taken (choose a port with --framed-port)");
        }
    }
    if (taps) taps->begin();
    print_line(stdout, "cardemu: card ready on " + platform::to_string(server->endpoint()) + ", ATR " +
                           hex::joined(atr) + ", replaying " + options.recording.replay_file + " (" +
                           std::to_string(card.recorded()) + " exchanges, " +
                           (options.recording.replay_any ? "any order" : "in order") + ")");
    wait_for_stop_signal();
    if (framed_server) framed_server->stop();
    server->stop();
    print_line(stdout, "cardemu: stopped");
    return options.recording.strict && card.diverged() ? 1 : 0;
}

}  // namespace emulator
