#pragma once
// The Debug dialog's options. The window thread writes them; script runs and dialog
// sends read them at each line or exchange, so each is an atomic of its own.

#include <atomic>

namespace workbench {

struct DebugOptions {
    // A line per exchange with its time and the status word's meaning.
    std::atomic<int> trace{0};
    // A script's "Sending" / "Received" blocks.
    std::atomic<int> display_pdus{1};
    // A script's comment lines.
    std::atomic<int> display_comments{1};
};

}  // namespace workbench
