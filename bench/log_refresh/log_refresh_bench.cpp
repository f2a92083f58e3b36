// What one refresh of an output window costs, by the window thread's CPU time: one line
// printed, the refresh, and the repaint of the view. With a full log (500 lines, so each
// print also scrolls the oldest out) against the baseline, a log of one line replaced
// whole each time; and, for scale, a full log replaced whole, as after a user's edit.
//   log_refresh_bench [--refreshes N] [--rounds N]
// Exit status 0 when a full-log refresh costs at most 1.5 times the baseline.

#include "workbench/core/line_store.h"
#include "workbench/ui/console_window.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
    int refreshes = 2000;
    int rounds = 7;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int k = 1; k + 1 < argc; k += 2) {
        const int value = std::atoi(argv[k + 1]);
        if (std::strcmp(argv[k], "--refreshes") == 0) options.refreshes = value;
        if (std::strcmp(argv[k], "--rounds") == 0) options.rounds = value;
    }
    return options;
}

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A line as a memory read prints it.
std::string dump_line(int k) {
    char line[96];
    std::snprintf(line, sizeof line, "Adr=%04X 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF  90 00\r\n", k & 0xFFFF);
    return line;
}

class Case {
public:
    Case() : log_(std::make_shared<workbench::LineStore>()), window_(log_) {
        window_.resize(800, 500);
        window_.show();
        QApplication::processEvents();
    }
    workbench::LineStore& log() { return *log_; }
    workbench::ui::OutputWindow& window() { return window_; }

    // Microseconds of window-thread CPU per refresh, `prepare` and the print included.
    double measure(int refreshes, const std::function<void(int)>& prepare) {
        const double start = thread_cpu_us();
        for (int k = 0; k < refreshes; ++k) {
            prepare(k);
            window_.refresh();  // painting included
        }
        return (thread_cpu_us() - start) / refreshes;
    }

private:
    std::shared_ptr<workbench::LineStore> log_;
    workbench::ui::ConsoleWindow window_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options options = parse(argc, argv);

    Case one_line;
    Case full;
    for (int k = 0; k < 600; ++k) full.log().line_store_append(nullptr, dump_line(k));
    full.window().refresh();

    std::vector<double> baseline, incremental, whole;
    for (int round = 0; round < options.rounds; ++round) {
        baseline.push_back(one_line.measure(options.refreshes, [&](int k) {
            one_line.log().line_store_reset();
            one_line.log().line_store_append(nullptr, dump_line(k));
        }));
        incremental.push_back(
            full.measure(options.refreshes, [&](int k) { full.log().line_store_append(nullptr, dump_line(k)); }));
        whole.push_back(full.measure(std::max(1, options.refreshes / 20), [&](int k) {
            full.log().line_store_append(nullptr, dump_line(k));
            full.window().view()->document()->setModified(true);
        }));
        std::printf("round %d: one-line log %.1f us, full log %.1f us (%.2fx), full log replaced whole %.1f us\n",
                    round + 1, baseline.back(), incremental.back(), incremental.back() / baseline.back(), whole.back());
    }
    const double ratio = median(incremental) / median(baseline);
    std::printf(
        "median window-thread CPU per refresh: one-line log %.1f us, full log %.1f us, "
        "full log replaced whole %.1f us\n",
        median(baseline), median(incremental), median(whole));
    std::printf("full log / one-line log: %.2fx (limit 1.5x)\n", ratio);
    const bool ok = ratio <= 1.5;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
