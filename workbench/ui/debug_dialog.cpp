#include "debug_dialog.h"

#include "ui_DEBUG.h"

#include "workbench/core/workbench.h"

namespace workbench::ui {

DebugDialog::DebugDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    debug_dialog_open(*this->workbench().options, this->workbench().debug_scratch, fields());
}

DebugDialog::~DebugDialog() = default;

void DebugDialog::on_control(DebugControl control) {
    Workbench& wb = workbench();
    switch (control) {
    case DebugControl::Trace:
    case DebugControl::DisplayPdus:
    case DebugControl::DisplayComments: debug_dialog_clicked(*wb.options, wb.debug_scratch, fields(), control); break;
    case DebugControl::Ok:
        debug_dialog_ok(*wb.options, wb.debug_scratch);
        end(DialogEnd::Closed);
        break;
    case DebugControl::Cancel: end(DialogEnd::Closed); break;
    default: break;
    }
}

}  // namespace workbench::ui
