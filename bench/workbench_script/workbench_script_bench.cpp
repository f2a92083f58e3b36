// How much the windows add to a long script run, and whether the event loop keeps up.
// Each round runs the same 10,000-command script four times against the fake card
// emulator: by the logic library with no window (its prints are dropped), by the library
// with a view that is never shown (its prints are kept in the log), by the library with the
// frame and the card reader window on screen while the window thread waits without running
// its loop (the windows are there, but nothing is refreshed or painted), and from the
// Script dialog with the card reader window open and showing the log. A 20 ms timer runs
// on the window thread during the last run; its longest gap between ticks is the longest
// stall of the loop. The window thread's CPU time over that run, against its wall time, is
// how busy the windows keep it while the script prints at full speed.
//
// Given two cores or more, the window thread keeps the first of them, and the script's
// thread and the card's share the second: each command then hands over between two threads
// on one core, where a wake-up costs the same every time, instead of crossing cores, where
// on a virtual machine it costs from 15 to 80 µs depending on what the other cores do.
// The window's work still runs beside the script, as on a desktop, and still meets it at
// the log's lock and in the memory they share. --free leaves every thread where the
// system puts it; on one core all of them share it.
//   workbench_script_bench [--commands N] [--rounds N] [--port P] [--free]
// Exit status 0 when the window adds at most 5% (the median over the rounds of the windowed
// run against the library alone of the same round), keeps the window thread at most 10%
// busy and no gap exceeds 100 ms.

#include "bench/support/cpu_placement.h"
#include "bench/support/timed_paths.h"
#include "tests/support/fake_card.h"
#include "workbench/core/workbench.h"
#include "workbench/ui/control_names.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/output_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Options {
    int commands = 10000;
    int rounds = 21;
    int port = platform::kRawLinkPort;
    bool free_placement = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--free") == 0) {
            options.free_placement = true;
            continue;
        }
        if (k + 1 == argc) break;
        const int value = std::atoi(argv[k + 1]);
        if (std::strcmp(argv[k], "--commands") == 0) options.commands = value;
        if (std::strcmp(argv[k], "--rounds") == 0) options.rounds = value;
        if (std::strcmp(argv[k], "--port") == 0) options.port = value;
        ++k;
    }
    return options;
}

// Which cores the threads run on. A thread starts on its creator's cores, so a thread is
// placed by creating it while its creator stands on the chosen core.
class Placement {
public:
    explicit Placement(bool free_placement) {
        const auto cores =
            benchsupport::place(free_placement ? benchsupport::Layout::Free : benchsupport::Layout::Split);
        if (cores.layout != benchsupport::Layout::Split) return;
        window_core_ = cores.card_cpu;
        script_core_ = cores.client_cpu;
        pinned_ = true;
        stand_on(window_core_);
    }

    // What the report says about where the threads ran.
    std::string describe() const {
        if (!pinned_) return "threads placed by the system";
        return "window thread on core " + std::to_string(window_core_) + ", script and card on core " +
               std::to_string(script_core_);
    }

    // While one lives, threads the caller creates start on the script's core.
    class ForScript {
    public:
        explicit ForScript(const Placement& placement) : placement_(placement) {
            if (placement_.pinned_) stand_on(placement_.script_core_);
        }
        ~ForScript() {
            if (placement_.pinned_) stand_on(placement_.window_core_);
        }
        ForScript(const ForScript&) = delete;
        ForScript& operator=(const ForScript&) = delete;

    private:
        const Placement& placement_;
    };

private:
    // Moves the calling thread to the core.
    static void stand_on(int core) { benchsupport::run_on(core); }

    int window_core_ = 0;
    int script_core_ = 0;
    bool pinned_ = false;
};

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double median(const std::vector<double>& values) { return benchsupport::median_of(values); }

// Runs the event loop until the condition holds, sleeping between events rather than
// spinning a core.
bool wait_until(const std::function<bool()>& condition, milliseconds timeout) {
    QTimer look_again;
    look_again.start(5);
    const auto deadline = steady_clock::now() + timeout;
    while (!condition()) {
        if (steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A card reader view that is never shown: the log is kept, nothing is drawn.
class UnshownView : public workbench::TextView {
public:
    void text_changed() override {}
};

// How long every run waits between its link coming up and its script starting: long
// enough for the windows to finish drawing and for the view's first refresh (16 ms after
// the link's banner), and the same in every kind of run.
constexpr milliseconds kSettle{100};

// Gets a run ready for its script, the same way in every kind of run: the link brought up
// at once, as the card reader window's first tick would a second after it opens (on this
// virtual machine a run that starts after its cores have idled for a second is slower, by
// as much as a fifth when the host is busy, which the windowed runs alone would pay), then
// the event loop run for kSettle, as the windows are drawn long before a user opens the
// Script dialog.
bool ready_for_script(workbench::ReaderLink& link) {
    const auto deadline = steady_clock::now() + seconds(10);
    while (link.state() != workbench::ReaderLinkState::Ready && steady_clock::now() < deadline) link.supervisor_step();
    if (link.state() != workbench::ReaderLinkState::Ready) return false;
    QEventLoop settle;
    QTimer::singleShot(kSettle, &settle, &QEventLoop::quit);
    settle.exec();
    return true;
}

// Starts the script by the library, its thread on the script's core, and waits for the end
// without running an event loop. The run's milliseconds, -1 when it did not end.
double time_library_run(const workbench::ScriptContext& context, const std::string& script,
                        const Placement& placement) {
    const auto start = steady_clock::now();
    std::shared_ptr<workbench::ScriptRun> run;
    {
        const Placement::ForScript on_script_core(placement);
        run = workbench::start_script(context, script);
    }
    if (!run->wait_for_end(minutes(10))) return -1;
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// The library alone: its own link brought up by hand, no event loop, and either no view
// (a print is dropped) or one that is never shown (a print is kept in the log).
double run_without_window(const workbench::WorkbenchSettings& settings, const std::string& script, bool keep_log,
                          const Placement& placement) {
    workbench::Workbench wb(settings);
    UnshownView unshown;
    if (keep_log) wb.log->set_reader_view(&unshown);
    if (!ready_for_script(*wb.link)) return -1;
    const double elapsed = time_library_run(wb.script_context(), script, placement);
    wb.link->close();
    wb.log->set_reader_view(nullptr);
    return elapsed;
}

struct WindowRun {
    double elapsed_ms = -1;
    double window_cpu_ms = 0;  // the window thread's CPU time over the run
    double longest_gap_ms = 0;
    int ticks = 0;
};

// How the windowed run starts its script.
enum class WindowStart {
    // From the Script dialog, the window thread then running its event loop: what a user does.
    FromDialog,
    // By the library, the window thread then waiting for the end without running its loop:
    // the frame and its views are there, but nothing is refreshed or painted. What the
    // windows' mere presence costs, apart from their work.
    LoopWaiting,
};

// With the frame and the card reader window on screen.
WindowRun run_with_window(const workbench::WorkbenchSettings& settings, const std::string& script,
                          const Placement& placement, WindowStart how) {
    WindowRun result;
    workbench::ui::FrameOptions options;
    options.workbench = settings;
    options.logo_path = "";
    workbench::ui::MainWindow frame(options);
    frame.resize(900, 700);
    frame.show();
    frame.command(workbench::ui::MenuCommand::CardReader);
    if (!ready_for_script(*frame.workbench()->link)) return result;
    if (how == WindowStart::LoopWaiting) {
        result.elapsed_ms = time_library_run(frame.workbench()->script_context(), script, placement);
        return result;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick >= 0) result.longest_gap_ms = std::max(result.longest_gap_ms, double(now - last_tick) / 1e6);
        last_tick = now;
        ++result.ticks;
    });

    steady_clock::time_point start;
    double cpu_start = 0;
    QTimer::singleShot(0, &frame, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->findChild<QLineEdit*>(workbench::ui::edit_name(workbench::ScriptControl::FileName))
            ->setText(QString::fromStdString(script));
        ticker.start();
        start = steady_clock::now();
        cpu_start = thread_cpu_ms();
        // The click starts the script's thread.
        const Placement::ForScript on_script_core(placement);
        dialog->findChild<QAbstractButton*>(workbench::ui::button_name(workbench::ScriptControl::Exec))->click();
    });
    frame.command(workbench::ui::MenuCommand::Exec);
    std::shared_ptr<workbench::ScriptRun> run = frame.last_script_run();
    if (!run) return result;
    // The window thread sleeps in its event loop as in the program, rather than spinning,
    // so that its CPU time is what the windows cost. A watcher takes the end's time as the
    // run ends (the ticker's 20 ms would add up to 4% to a 500 ms run) and stops the loop.
    QEventLoop loop;
    steady_clock::time_point end;
    bool ended = false;
    std::thread watcher([&] {
        ended = run->wait_for_end(minutes(10));
        end = steady_clock::now();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    watcher.join();
    if (!ended) return result;
    result.elapsed_ms = duration<double, std::milli>(end - start).count();
    result.window_cpu_ms = thread_cpu_ms() - cpu_start;
    // The last refresh reaches the view too.
    wait_until([&] { return frame.reader_window()->view()->toPlainText().contains("End of script"); }, seconds(5));
    ticker.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options options = parse(argc, argv);

    QTemporaryDir dir;
    const std::string script = dir.filePath("bench.txt").toStdString();
    {
        std::ofstream out(script, std::ios::binary);
        out << "//bench: READ BINARY of 4 bytes, again and again\n";
        for (int k = 0; k < options.commands; ++k) out << "00 B0 00 00 04\n";
    }

    const Placement placement(options.free_placement);
    testsupport::FakeCard card(static_cast<std::uint16_t>(options.port));
    bool listening = false;
    {
        // The card's threads, which serve each connection, start on the script's core.
        const Placement::ForScript on_script_core(placement);
        listening = card.start();
    }
    if (!listening) {
        std::fprintf(stderr, "cannot listen on port %d\n", options.port);
        return 2;
    }
    card.set_responder(testsupport::memory_card_reply);

    workbench::WorkbenchSettings settings;
    settings.emulator = card.endpoint();
    settings.startup_script = dir.filePath("no-startup-script.txt").toStdString();

    std::vector<double> alone;
    std::vector<double> logged;
    std::vector<double> present;
    std::vector<double> windowed;
    std::vector<double> busy;
    double longest_gap = 0;
    for (int round = 0; round < options.rounds; ++round) {
        // The order turns every round, so that a drift in the machine's speed falls on all
        // four runs alike.
        double base = 0;
        double kept = 0;
        WindowRun loop_waiting;
        WindowRun with;
        // The card keeps every command it receives: emptied before each run, its record
        // stays at one run's 10,000 instead of growing by 40,000 a round and being copied
        // whole, under the card's lock, whenever it outgrows its room in the middle of a run.
        const auto library_runs = [&] {
            card.reset();
            base = run_without_window(settings, script, false, placement);
            card.reset();
            kept = run_without_window(settings, script, true, placement);
        };
        const auto window_runs = [&] {
            card.reset();
            loop_waiting = run_with_window(settings, script, placement, WindowStart::LoopWaiting);
            card.reset();
            with = run_with_window(settings, script, placement, WindowStart::FromDialog);
        };
        if (round % 2 == 0) {
            library_runs();
            window_runs();
        } else {
            window_runs();
            library_runs();
        }
        if (base < 0 || kept < 0 || loop_waiting.elapsed_ms < 0 || with.elapsed_ms < 0) {
            std::fprintf(stderr, "round %d: a run did not complete\n", round + 1);
            return 2;
        }
        busy.push_back(with.window_cpu_ms / with.elapsed_ms);
        std::printf(
            "round %d: library alone %.0f ms (log kept %.0f ms), windows present %.0f ms, with window %.0f ms "
            "(%.2fx), window thread %.1f%% busy, longest loop gap %.1f ms, %d ticks\n",
            round + 1, base, kept, loop_waiting.elapsed_ms, with.elapsed_ms, with.elapsed_ms / base, busy.back() * 100,
            with.longest_gap_ms, with.ticks);
        alone.push_back(base);
        logged.push_back(kept);
        present.push_back(loop_waiting.elapsed_ms);
        windowed.push_back(with.elapsed_ms);
        longest_gap = std::max(longest_gap, with.longest_gap_ms);
    }
    // A round's four runs lie within a second of each other, so a change in the host's load
    // falls on them alike, where it can fall on one kind's runs more than another's across
    // the whole benchmark: each run is judged against the library alone of its own round.
    const auto added = [&](const std::vector<double>& runs) {
        std::vector<double> ratios;
        for (std::size_t k = 0; k < runs.size(); ++k) ratios.push_back(runs[k] / alone[k]);
        return (median(ratios) - 1) * 100;
    };
    const double window_adds = added(windowed);
    const double medians_ratio = median(windowed) / median(alone);
    // Waiting for a wake-up only ever adds time, so the fastest run of each kind is its
    // cost with the least of this machine's noise.
    const double fastest_ratio = least(windowed) / least(alone);
    std::printf("%s\n", placement.describe().c_str());
    std::printf(
        "%d commands, %d rounds, median (fastest): library alone %.0f ms (%.0f), log kept %.0f ms (%.0f), "
        "windows present %.0f ms (%.0f), with window %.0f ms (%.0f)\n",
        options.commands, options.rounds, median(alone), least(alone), median(logged), least(logged), median(present),
        least(present), median(windowed), least(windowed));
    std::printf(
        "against the library alone of the same round, median: log kept %+.1f%%, windows present (loop "
        "waiting) %+.1f%%, with window %+.1f%%\n",
        added(logged), added(present), window_adds);
    std::printf(
        "window adds %+.1f%% (limit +5%%); ratio of the medians %+.1f%%, of the fastest runs %+.1f%%; "
        "window thread %.1f%% busy, median (limit 10%%); longest event-loop gap %.1f ms (limit 100 ms)\n",
        window_adds, (medians_ratio - 1) * 100, (fastest_ratio - 1) * 100, median(busy) * 100, longest_gap);
    const bool ok = window_adds <= 5 && median(busy) <= 0.10 && longest_gap <= 100;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
