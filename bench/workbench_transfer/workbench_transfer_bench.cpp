// Whether the window keeps answering while the Write dialog sends a megabyte to the card,
// and what the windows add to the transfer. The card holds 64 KiB and a WRITE may not run
// past its end, so the megabyte goes as 16 WRITEs of the whole card (2048 WRITE BINARY
// commands of 32 bytes each), one after the other. Each round sends it three times, the
// prints kept in the log each time: by the logic library alone on a thread of its own
// (MemoryTransfer, what the dialog runs, without any window), by the library on the calling
// thread (write_memory, where the dialog used to run the chunks, freezing the window for
// the whole transfer), and from the Write dialog with the frame and the card reader window
// open and showing the log. During the windowed run a 20 ms timer runs on the window
// thread; the longest gap between its ticks is the longest the window went without
// answering.
//
// Given two cores or more, the window thread keeps the first, and the transfer's thread and
// the card's share the second, as in the script benchmark: on a virtual machine a wake-up
// across cores costs from 15 to 80 µs depending on what the other cores do, which would
// swing 32,768 round trips by more than the windows cost. --free leaves every thread where
// the system puts it.
//   workbench_transfer_bench [--rounds N] [--writes N] [--free]
// Exit status 0 when the longest gap is at most 100 ms and the windowed transfer takes at
// most 5% longer than the library alone on its thread (median over the rounds of each
// round's ratio).

#include "bench/support/cpu_placement.h"
#include "bench/support/timed_paths.h"
#include "tests/support/fake_card.h"
#include "tests/workbench/ui/ui_test_support.h"
#include "workbench/core/card_memory.h"
#include "workbench/core/memory_transfer.h"
#include "workbench/core/workbench.h"
#include "workbench/ui/control_names.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/write_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

struct Options {
    int rounds = 9;
    int writes = 16;  // of the whole card each: 16 make a megabyte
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
        if (std::strcmp(argv[k], "--rounds") == 0) options.rounds = std::max(1, value);
        if (std::strcmp(argv[k], "--writes") == 0) options.writes = std::max(1, value);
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
        transfer_core_ = cores.client_cpu;
        pinned_ = true;
        stand_on(window_core_);
    }
    std::string describe() const {
        if (!pinned_) return "threads placed by the system";
        return "window thread on core " + std::to_string(window_core_) + ", transfer and card on core " +
               std::to_string(transfer_core_);
    }
    // The calling thread moves to the transfer's core, or back to the window's.
    void to_transfer_core() const {
        if (pinned_) stand_on(transfer_core_);
    }
    void to_window_core() const {
        if (pinned_) stand_on(window_core_);
    }

private:
    static void stand_on(int core) { benchsupport::run_on(core); }
    int window_core_ = 0;
    int transfer_core_ = 0;
    bool pinned_ = false;
};

double median(const std::vector<double>& values) { return benchsupport::median_of(values); }

class UnshownView : public workbench::TextView {
public:
    void text_changed() override {}
};

bool bring_up(workbench::ReaderLink& link) {
    const auto deadline = steady_clock::now() + seconds(10);
    while (link.state() != workbench::ReaderLinkState::Ready && steady_clock::now() < deadline) link.supervisor_step();
    return link.state() == workbench::ReaderLinkState::Ready;
}

// Lets the windows draw before a run starts, as they have long before a user writes.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class LibraryThread { OwnThread, CallingThread };

// The library alone: milliseconds for all the writes, -1 when one failed.
double library_run(const workbench::WorkbenchSettings& settings, const std::vector<std::uint8_t>& card_image,
                   int writes, LibraryThread where, const Placement& placement) {
    workbench::Workbench wb(settings);
    UnshownView unshown;
    wb.log->set_reader_view(&unshown);
    if (!bring_up(*wb.link)) return -1;
    settle();
    const auto start = steady_clock::now();
    for (int k = 0; k < writes; ++k) {
        int written = 0;
        if (where == LibraryThread::CallingThread) {
            placement.to_transfer_core();
            written = workbench::write_memory(*wb.link, *wb.log, 0, card_image).written;
            placement.to_window_core();
        } else {
            placement.to_transfer_core();
            auto transfer = workbench::MemoryTransfer::start_write(wb.link, wb.log, workbench::WriteJob{0, card_image});
            placement.to_window_core();
            if (!transfer->wait_for_end(minutes(10))) return -1;
            written = transfer->outcome().written;
        }
        if (written != static_cast<int>(card_image.size())) return -1;
    }
    const double elapsed = duration<double, std::milli>(steady_clock::now() - start).count();
    wb.link->close();
    wb.log->set_reader_view(nullptr);
    return elapsed;
}

struct WindowRun {
    double elapsed_ms = -1;
    double longest_gap_ms = 0;
    int ticks = 0;
};

// From the Write dialog, with the frame and the card reader window on screen.
WindowRun window_run(const workbench::WorkbenchSettings& settings, const std::string& card_file, int writes,
                     const Placement& placement) {
    WindowRun result;
    workbench::ui::FrameOptions options;
    options.workbench = settings;
    options.logo_path = "";
    workbench::ui::MainWindow frame(options);
    frame.resize(900, 700);
    frame.show();
    frame.command(workbench::ui::MenuCommand::CardReader);
    uitest::ScriptedChooser chooser;
    frame.workbench()->chooser.set_chooser(&chooser);
    if (!bring_up(*frame.workbench()->link)) return result;
    workbench::ui::WriteDialog dialog(frame.workbench(), &frame);
    dialog.show();
    settle();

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
    auto* write = dialog.findChild<QAbstractButton*>(workbench::ui::button_name(workbench::WriteControl::Write));
    ticker.start();
    const auto start = steady_clock::now();
    for (int k = 0; k < writes; ++k) {
        chooser.answers.push_back(card_file);
        uitest::set_text(&dialog, workbench::WriteControl::Address, "0");
        // The click starts the transfer's thread on the transfer's core; the window thread
        // goes back to its own as soon as its loop runs.
        placement.to_transfer_core();
        QTimer::singleShot(0, &dialog, [&placement] { placement.to_window_core(); });
        write->click();  // returns once the transfer has ended, the event loop running meanwhile
    }
    result.elapsed_ms = duration<double, std::milli>(steady_clock::now() - start).count();
    ticker.stop();
    frame.workbench()->chooser.set_chooser(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options options = parse(argc, argv);

    QTemporaryDir dir;
    std::vector<std::uint8_t> card_image(static_cast<std::size_t>(workbench::kCardMemorySize));
    for (std::size_t k = 0; k < card_image.size(); ++k) card_image[k] = static_cast<std::uint8_t>(k * 7);
    const std::string card_file = dir.filePath("card.bin").toStdString();
    std::ofstream(card_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(card_image.data()), static_cast<std::streamsize>(card_image.size()));

    const Placement placement(options.free_placement);
    testsupport::FakeCard card;
    // The card's threads, which serve each connection, start on the transfer's core.
    placement.to_transfer_core();
    const bool listening = card.start();
    placement.to_window_core();
    if (!listening) {
        std::fprintf(stderr, "the fake card cannot listen\n");
        return 2;
    }
    card.set_responder([](const testsupport::Bytes&) { return testsupport::Bytes{0x90, 0x00}; });
    workbench::WorkbenchSettings settings;
    settings.emulator = card.endpoint();
    settings.startup_script = dir.filePath("no-startup-script.txt").toStdString();

    const double megabytes = static_cast<double>(options.writes) * static_cast<double>(card_image.size()) / (1 << 20);
    std::vector<double> alone;
    std::vector<double> calling;
    std::vector<double> windowed;
    std::vector<double> ratios;
    std::vector<double> calling_ratios;
    double longest_gap = 0;
    for (int round = 0; round < options.rounds; ++round) {
        double base = 0;
        double on_calling_thread = 0;
        WindowRun with;
        // The order turns every round, so that a drift in the machine's speed falls on all.
        const auto library = [&] {
            card.reset();
            base = library_run(settings, card_image, options.writes, LibraryThread::OwnThread, placement);
            card.reset();
            on_calling_thread =
                library_run(settings, card_image, options.writes, LibraryThread::CallingThread, placement);
        };
        const auto window = [&] {
            card.reset();
            with = window_run(settings, card_file, options.writes, placement);
        };
        if (round % 2 == 0) {
            library();
            window();
        } else {
            window();
            library();
        }
        if (base < 0 || on_calling_thread < 0 || with.elapsed_ms < 0 ||
            card.commands().size() != static_cast<std::size_t>(options.writes) * 2048) {
            std::fprintf(stderr, "round %d: a run did not complete\n", round + 1);
            return 2;
        }
        std::printf(
            "round %d: library alone on its thread %.0f ms (on the calling thread %.0f ms), from the Write "
            "dialog %.0f ms (%.3fx), longest event-loop gap %.1f ms over %d ticks\n",
            round + 1, base, on_calling_thread, with.elapsed_ms, with.elapsed_ms / base, with.longest_gap_ms,
            with.ticks);
        alone.push_back(base);
        calling.push_back(on_calling_thread);
        calling_ratios.push_back(with.elapsed_ms / on_calling_thread);
        windowed.push_back(with.elapsed_ms);
        ratios.push_back(with.elapsed_ms / base);
        longest_gap = std::max(longest_gap, with.longest_gap_ms);
    }
    const double added = (median(ratios) - 1) * 100;
    std::printf("%s\n", placement.describe().c_str());
    std::printf(
        "%.2f MiB as %d WRITEs of %zu bytes, %d rounds, median: library alone on its thread %.0f ms, on the "
        "calling thread %.0f ms, from the Write dialog %.0f ms\n",
        megabytes, options.writes, card_image.size(), options.rounds, median(alone), median(calling), median(windowed));
    std::printf(
        "window adds %+.1f%% (limit +5%%), %+.1f%% against the calling thread; longest event-loop gap %.1f ms "
        "(limit 100 ms)\n",
        added, (median(calling_ratios) - 1) * 100, longest_gap);
    const bool ok = added <= 5 && longest_gap <= 100;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
