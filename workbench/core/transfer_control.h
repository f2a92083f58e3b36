#pragma once
// What a memory READ or WRITE that runs on a thread of its own shares with the window that
// watches it: how far it got, and the request to stop. The loop asks for the request before
// each chunk, so a cancel ends it after the chunk in flight.

#include <atomic>
#include <cstdint>

namespace workbench {

struct TransferProgress {
    int chunks_done = 0;
    int chunks_total = 0;
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;
};

class TransferControl {
public:
    // A transfer of `bytes_total` bytes in chunks of at most `chunk_size`.
    TransferControl(std::int64_t bytes_total, int chunk_size);

    // Callable from any thread.
    void cancel() { cancel_requested_.store(true); }
    bool cancel_requested() const { return cancel_requested_.load(); }
    TransferProgress progress() const;

    // The loop's side: one more chunk has been exchanged (well or not).
    void chunk_done(int bytes);

private:
    std::atomic<bool> cancel_requested_{false};
    std::atomic<int> chunks_done_{0};
    std::atomic<std::int64_t> bytes_done_{0};
    int chunks_total_;
    std::int64_t bytes_total_;
};

}  // namespace workbench
