#include "workbench/core/link_status_sampler.h"

namespace workbench {

bool LinkStatusSampler::changed(LinkStatus now) {
    if (now == LinkStatus::Busy) busy_seen_.store(true);
    return !sample_pending_.exchange(true);
}

LinkStatusSampler::Sample LinkStatusSampler::sample(LinkStatus now) {
    const bool busy_meanwhile = busy_seen_.exchange(false);
    if (busy_meanwhile && now == LinkStatus::CardReady) {
        // Still pending: the next sample comes from the window, not from a change.
        return {LinkStatus::Busy, true};
    }
    // Cleared before the caller shows it: a change from here on asks for another sample.
    sample_pending_.store(false);
    return {now, false};
}

}  // namespace workbench
