#pragma once
// What the status bar shows of the link, taken a few times a second rather than at every
// change: during a transfer or a script the link turns busy and ready again for every
// command, thousands of times a second, and a window woken for each of them would slow the
// transfer down and flicker. An exchange seen since the last sample shows as busy.

#include "workbench/core/reader_link.h"

#include <atomic>

namespace workbench {

class LinkStatusSampler {
public:
    // From the link's status listener, on any thread. True when the window must be asked
    // to take a sample (none is pending yet).
    bool changed(LinkStatus now);
    // On the window thread: what to show, `now` being the link's status at this moment.
    struct Sample {
        LinkStatus shown;
        bool look_again;  // shown busy for an exchange that is over: take another sample
    };
    Sample sample(LinkStatus now);

private:
    std::atomic<bool> sample_pending_{false};
    std::atomic<bool> busy_seen_{false};
};

}  // namespace workbench
