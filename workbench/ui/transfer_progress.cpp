#include "transfer_progress.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace workbench::ui {

namespace {

// How long a cancelled transfer may wait for the card to answer the chunk in flight.
constexpr std::chrono::milliseconds kChunkGiveUp{3000};
// How often the dialog shows the progress.
constexpr std::chrono::milliseconds kProgressPoll{30};
// QProgressDialog counts in int; whole bytes up to the card's 64 KiB fit.
int as_steps(std::int64_t bytes) { return static_cast<int>(std::clamp<std::int64_t>(bytes, 0, INT32_MAX)); }

}  // namespace

QString progress_text(const TransferProgress& progress) {
    return QString("Chunk %1 of %2, %3 of %4 bytes")
        .arg(progress.chunks_done)
        .arg(progress.chunks_total)
        .arg(progress.bytes_done)
        .arg(progress.bytes_total);
}

TransferOutcome wait_with_progress(MemoryTransfer& transfer, QWidget* owner, const QString& title,
                                   const std::function<void()>& abandon_chunk) {
    if (transfer.ended()) return transfer.outcome();
    QElapsedTimer since_cancel;
    QEventLoop loop;
    std::unique_ptr<QProgressDialog> progress;
    QElapsedTimer running;
    running.start();
    QTimer poll;
    poll.setInterval(kProgressPoll);
    // The end stops the loop at once, from the transfer's thread.
    transfer.when_ended([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const TransferProgress now = transfer.control().progress();
        if (transfer.control().cancel_requested()) {
            if (!since_cancel.isValid()) since_cancel.start();
            if (since_cancel.elapsed() >= kChunkGiveUp.count() && abandon_chunk) {
                abandon_chunk();
                since_cancel.invalidate();  // once; the chunk then fails at once
            }
        }
        if (!progress && running.elapsed() >= kProgressMoment.count()) {
            progress =
                std::make_unique<QProgressDialog>(progress_text(now), "Cancel", 0, as_steps(now.bytes_total), owner);
            progress->setObjectName(kProgressDialogName);
            progress->setWindowTitle(title);
            progress->setWindowModality(Qt::ApplicationModal);
            progress->setAutoClose(false);
            progress->setAutoReset(false);
            progress->setMinimumDuration(0);
            // Cancel, Escape and the close box all stop the transfer after the chunk in flight.
            const auto stop = [&transfer] { transfer.control().cancel(); };
            QObject::connect(progress.get(), &QProgressDialog::canceled, &loop, stop);
            QObject::connect(progress.get(), &QDialog::rejected, &loop, stop);
            progress->show();
        }
        if (progress && !transfer.control().cancel_requested()) {
            progress->setLabelText(progress_text(now));
            progress->setValue(as_steps(now.bytes_done));
        }
    });
    poll.start();
    loop.exec();
    poll.stop();
    transfer.when_ended({});
    progress.reset();
    return transfer.outcome();
}

}  // namespace workbench::ui
