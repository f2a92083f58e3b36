#pragma once
// The Debug options and the Debug dialog that sets them. The window thread writes them;
// script runs and dialog sends read them at each line or exchange, so each is an atomic
// of its own.

#include "workbench/core/dialog_fields.h"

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

// The Debug dialog's controls ("DEBUG" form). Trace takes effect on OK; the other two at
// once (CANCEL keeps them).
enum class DebugControl {
    Ok = 1,
    Cancel = 2,
    Trace = 600,
    DisplayPdus = 700,
    DisplayComments = 800,
};

// The options as the dialog shows them while it is open.
struct DebugDialogScratch {
    int trace = 0;
    int display_pdus = 0;
    int display_comments = 0;
};
void debug_dialog_open(DebugOptions& options, DebugDialogScratch& scratch, DialogFields& fields);
// A click on one of the three check boxes.
void debug_dialog_clicked(DebugOptions& options, DebugDialogScratch& scratch, const DialogFields& fields,
                          DebugControl box);
void debug_dialog_ok(DebugOptions& options, const DebugDialogScratch& scratch);

}  // namespace workbench
