#include "workbench/core/debug_options.h"

namespace workbench {

void debug_dialog_open(DebugOptions& options, DebugDialogScratch& scratch, DialogFields& fields) {
    scratch.trace = options.trace.load();
    scratch.display_pdus = options.display_pdus.load();
    scratch.display_comments = options.display_comments.load();
    fields.set_checked(DebugControl::Trace, scratch.trace != 0);
    fields.set_checked(DebugControl::DisplayPdus, scratch.display_pdus != 0);
    fields.set_checked(DebugControl::DisplayComments, scratch.display_comments != 0);
}

void debug_dialog_clicked(DebugOptions& options, DebugDialogScratch& scratch, const DialogFields& fields,
                          DebugControl box) {
    int state = fields.checked(box) ? 1 : 0;
    switch (box) {
    case DebugControl::Trace: scratch.trace = state; break;
    case DebugControl::DisplayPdus:
        scratch.display_pdus = state;
        options.display_pdus = state;
        break;
    case DebugControl::DisplayComments:
        scratch.display_comments = state;
        options.display_comments = state;
        break;
    default: break;
    }
}

void debug_dialog_ok(DebugOptions& options, const DebugDialogScratch& scratch) {
    options.trace = scratch.trace;
    options.display_pdus = scratch.display_pdus;
    options.display_comments = scratch.display_comments;
}

}  // namespace workbench
