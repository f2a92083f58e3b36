#include "cardlink/idle_probe.h"

namespace cardlink {

bool idle_link_is_healthy(platform::SocketHandle link) {
    platform::Readiness readiness = platform::probe_now(link);
    return readiness.writable && !readiness.readable && !readiness.error && !readiness.failed;
}

}  // namespace cardlink
