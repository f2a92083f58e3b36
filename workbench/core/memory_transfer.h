#pragma once
// A READ or WRITE of the memory dialogs on a thread of its own, so that the window goes on
// painting and answering while thousands of chunks go to the card. The thread exchanges
// through the link as a script's thread does (link_lock for each chunk), and prints the
// same lines as the loop on the window thread would.

#include "workbench/core/card_memory.h"
#include "workbench/core/transfer_control.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace workbench {

class LineStore;
class ReaderLink;

// How a transfer ended: the address after its last chunk, the bytes the card confirmed
// (WRITE), and whether a chunk failed.
struct TransferOutcome {
    std::uint16_t next_address = 0;
    int written = 0;
    bool failed = false;
};

class MemoryTransfer {
public:
    // `on_end` runs on the transfer's thread once the loop has printed its last line.
    static std::unique_ptr<MemoryTransfer> start_write(std::shared_ptr<ReaderLink> link, std::shared_ptr<LineStore> log,
                                                       WriteJob job, std::function<void()> on_end = {});
    static std::unique_ptr<MemoryTransfer> start_read(std::shared_ptr<ReaderLink> link, std::shared_ptr<LineStore> log,
                                                      ReadJob job, std::function<void()> on_end = {});

    // Cancels and waits for the chunk in flight.
    ~MemoryTransfer();
    MemoryTransfer(const MemoryTransfer&) = delete;
    MemoryTransfer& operator=(const MemoryTransfer&) = delete;

    TransferControl& control() { return control_; }
    bool ended() const;
    // Runs `callback` once the transfer has ended: at once on the calling thread when it has,
    // else on the transfer's thread as it ends. It replaces one given before.
    void when_ended(std::function<void()> callback);
    // False when the transfer has not ended within the timeout.
    bool wait_for_end(std::chrono::milliseconds timeout);
    // Only once ended().
    TransferOutcome outcome() const;

private:
    MemoryTransfer(std::int64_t bytes, int chunk_size);
    void start(std::function<TransferOutcome(TransferControl&)> loop, std::function<void()> on_end);

    TransferControl control_;
    mutable std::mutex mutex_;
    std::condition_variable end_;
    bool ended_ = false;
    std::function<void()> when_ended_;
    TransferOutcome outcome_;
    std::thread thread_;
};

}  // namespace workbench
