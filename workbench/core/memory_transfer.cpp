#include "workbench/core/memory_transfer.h"

#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"

#include <utility>

namespace workbench {

MemoryTransfer::MemoryTransfer(std::int64_t bytes, int chunk_size) : control_(bytes, chunk_size) {}

MemoryTransfer::~MemoryTransfer() {
    control_.cancel();
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<MemoryTransfer> MemoryTransfer::start_write(std::shared_ptr<ReaderLink> link,
                                                            std::shared_ptr<LineStore> log, WriteJob job,
                                                            std::function<void()> on_end) {
    std::unique_ptr<MemoryTransfer> transfer(
        new MemoryTransfer(static_cast<std::int64_t>(job.data.size()), kWriteChunk));
    transfer->start(
        [link = std::move(link), log = std::move(log), job = std::move(job)](TransferControl& control) {
            const WriteOutcome outcome = write_memory(*link, *log, job.address, job.data, &control);
            return TransferOutcome{outcome.next_address, outcome.written, outcome.failed};
        },
        std::move(on_end));
    return transfer;
}

std::unique_ptr<MemoryTransfer> MemoryTransfer::start_read(std::shared_ptr<ReaderLink> link,
                                                           std::shared_ptr<LineStore> log, ReadJob job,
                                                           std::function<void()> on_end) {
    std::unique_ptr<MemoryTransfer> transfer(new MemoryTransfer(job.size, kReadChunk));
    // The lambda is copied into std::function, so the move-only job goes in a shared holder.
    auto held = std::make_shared<ReadJob>(std::move(job));
    transfer->start(
        [link = std::move(link), log = std::move(log), held](TransferControl& control) {
            const ReadOutcome outcome =
                read_memory(*link, *log, held->address, held->size, held->text_format, held->dump.get(), &control);
            held->dump.reset();  // the dump file is whole before the dialog hears of the end
            return TransferOutcome{outcome.next_address, 0, outcome.failed};
        },
        std::move(on_end));
    return transfer;
}

void MemoryTransfer::start(std::function<TransferOutcome(TransferControl&)> loop, std::function<void()> on_end) {
    thread_ = std::thread([this, loop = std::move(loop), on_end = std::move(on_end)] {
        const TransferOutcome outcome = loop(control_);
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
            ended_ = true;
            callback = std::move(when_ended_);
        }
        end_.notify_all();
        if (on_end) on_end();
        if (callback) callback();
    });
}

bool MemoryTransfer::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void MemoryTransfer::when_ended(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            when_ended_ = std::move(callback);
            return;
        }
    }
    if (callback) callback();
}

bool MemoryTransfer::wait_for_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return end_.wait_for(lock, timeout, [this] { return ended_; });
}

TransferOutcome MemoryTransfer::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

}  // namespace workbench
