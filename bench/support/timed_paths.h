#pragma once
// Ways of doing one thing, timed against one another in the same run: each path's round trips
// are taken in blocks and the paths take turns block by block, so a noisy moment of the
// shared machine falls on all of them alike.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// One round trip of a path; false when it failed.
using RoundTrip = std::function<bool()>;

struct TimedPath {
    TimedPath(std::string path_name, RoundTrip round_trip, std::function<void()> before_block = {}, int slow_share = 1)
        : name(std::move(path_name)), trip(std::move(round_trip)), before(std::move(before_block)), share(slow_share) {}

    std::string name;
    RoundTrip trip;
    std::function<void()> before;  // before the warm-up and before each block of this path
    std::function<void()> after;   // after each block of this path
    int share = 1;                 // a slow path makes rounds / share round trips
    std::vector<double> samples;   // microseconds, one a round trip
    double total_us = 0;
    bool failed = false;  // a round trip failed; the path made none after it
};

inline double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// warmup untimed round trips per path, then rounds timed ones per path in blocks (at least
// one round trip a block, each divided by the path's share).
inline void measure_in_blocks(std::vector<TimedPath>& paths, int rounds, int warmup, int blocks) {
    for (TimedPath& path : paths) {
        if (path.before) path.before();
        for (int i = 0; i < warmup / path.share && !path.failed; ++i) path.failed = !path.trip();
    }
    for (int block = 0; block < blocks; ++block) {
        for (TimedPath& path : paths) {
            if (path.before) path.before();
            const int per_block = std::max(1, rounds / blocks / path.share);
            for (int i = 0; i < per_block && !path.failed; ++i) {
                const auto start = Clock::now();
                path.failed = !path.trip();
                const double us = microseconds_since(start);
                path.samples.push_back(us);
                path.total_us += us;
            }
            if (path.after) path.after();
        }
    }
}

// The middle sample; 0 for none.
inline double median_of(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Figures {
    double median_us = 0;
    double p99_us = 0;
    double per_second = 0;
    bool failed = false;  // the path failed or made no round trip
};

inline Figures figures_of(const TimedPath& path) {
    Figures figures;
    if (path.failed || path.samples.empty()) {
        figures.failed = true;
        return figures;
    }
    std::vector<double> samples = path.samples;
    std::sort(samples.begin(), samples.end());
    figures.median_us = samples[samples.size() / 2];
    figures.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    figures.per_second = static_cast<double>(samples.size()) / (path.total_us / 1e6);
    return figures;
}

}  // namespace benchsupport
