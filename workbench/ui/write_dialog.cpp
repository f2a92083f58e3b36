#include "write_dialog.h"

#include "transfer_progress.h"
#include "ui_Write.h"

#include "workbench/core/workbench.h"

#include <QMessageBox>

namespace workbench::ui {

WriteDialog::WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    // The parameter shadows the accessor and is already moved from, hence this->workbench().
    write_dialog_open(this->workbench().write, fields(), this->workbench().chooser, owner());
}

// Defined where Ui_Write.h is included, since the header only forward-declares Ui_WriteForm.
WriteDialog::~WriteDialog() = default;

void WriteDialog::on_control(WriteControl control) {
    if (transfer_) {
        // While the chunks go out, QUIT and Escape stop them as Cancel does; nothing else acts.
        if (control == WriteControl::Quit) transfer_->control().cancel();
        return;
    }
    switch (control) {
    case WriteControl::Write: write(); break;
    case WriteControl::Quit: end(DialogEnd::Closed); break;
    default: break;
    }
}

void WriteDialog::write() {
    Workbench& wb = workbench();
    platform::Result<WriteJob> job = write_dialog_prepare(wb.write, fields(), wb.chooser, owner());
    if (!job) {
        // Without a file chosen or readable, it stops silently.
        if (is_past_the_end(job.failure())) {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(job.failure().reason));
        }
        return;
    }
    transfer_ = MemoryTransfer::start_write(wb.link, wb.log, std::move(job).value());
    const TransferOutcome outcome =
        wait_with_progress(*transfer_, this, windowTitle(), [link = wb.link] { link->close(); });
    transfer_.reset();
    write_dialog_finish(wb.write, fields(), WriteOutcome{outcome.next_address, outcome.written, outcome.failed});
}

}  // namespace workbench::ui
