#pragma once
// Waits for a memory READ or WRITE with the event loop going, so the windows keep painting
// and answering: a progress dialog (chunks and bytes done of the total) appears over the
// dialog once the transfer has lasted a moment, and its Cancel stops the transfer after the
// chunk in flight.

#include "workbench/core/memory_transfer.h"

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace workbench::ui {

// How long a transfer runs before its progress dialog appears: most READs of a few hundred
// bytes end well before.
inline constexpr std::chrono::milliseconds kProgressMoment{300};
// The progress dialog's object name, for tests and screenshots.
inline constexpr const char* kProgressDialogName = "transferProgress";

// "Chunk 12 of 2048, 384 of 65536 bytes".
QString progress_text(const TransferProgress& progress);

// Returns once the transfer has ended. The progress dialog stands over `owner` and is named
// `title` ("Write", "Read"); the owner must refuse to start another transfer meanwhile.
// When a cancelled transfer's chunk in flight is still unanswered a few seconds after the
// cancel, the card is not answering: `abandon_chunk` is called once, to end that exchange
// (the dialogs close the card link, which the card reader window then rebuilds).
TransferOutcome wait_with_progress(MemoryTransfer& transfer, QWidget* owner, const QString& title,
                                   const std::function<void()>& abandon_chunk);

}  // namespace workbench::ui
