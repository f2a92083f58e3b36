#include "workbench/core/link_status_sampler.h"

namespace workbench {

bool LinkStatusSampler::changed(LinkStatus now) {
    if (now == LinkStatus::Busy) busy_seen_.store(true);
    return !sample_pending_.exchange(true);
}

LinkStatus LinkStatusSampler::sample(LinkStatus now) {
    // Cleared first: a change from here on asks for another sample.
    sample_pending_.store(false);
    const bool busy_meanwhile = busy_seen_.exchange(false);
    return busy_meanwhile && now == LinkStatus::CardReady ? LinkStatus::Busy : now;
}

}  // namespace workbench
