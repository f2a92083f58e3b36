#pragma once
// Where a benchmark's processes run: on one core together, on two cores of their own, or
// wherever the system puts them. Pinning takes the scheduler's moves out of the figures.

#include <sched.h>

#include <cstdio>
#include <vector>

namespace benchsupport {

enum class Layout { Shared, Split, Free };

// The cores for the card and for the clients, from those the benchmark may use; -1 for any.
struct Placement {
    Layout layout = Layout::Free;
    int card_cpu = -1;
    int client_cpu = -1;
};

// Split falls back to Shared where only one core is allowed.
inline Placement place(Layout layout) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (layout == Layout::Free || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(static_cast<int>(cpu));
    if (cpus.empty()) return {};
    if (layout == Layout::Shared || cpus.size() == 1) return {Layout::Shared, cpus[0], cpus[0]};
    return {Layout::Split, cpus[0], cpus[1]};
}

// Pins the calling thread (and what it starts) to the core; nothing for -1.
inline void run_on(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

}  // namespace benchsupport
