#include "read_dialog.h"

#include "transfer_progress.h"
#include "ui_Read.h"

#include "workbench/core/workbench.h"

#include <QMessageBox>

namespace workbench::ui {

ReadDialog::ReadDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    // Needs this->, since the parameter of the same name hides workbench() and was already given
    // away with std::move.
    read_dialog_open(this->workbench().read, fields(), this->workbench().chooser, owner());
}

ReadDialog::~ReadDialog() = default;

void ReadDialog::on_control(ReadControl control) {
    Workbench& wb = workbench();
    if (transfer_) {
        // While the chunks come in, QUIT and Escape stop them as Cancel does; nothing else acts.
        if (control == ReadControl::Quit) transfer_->control().cancel();
        return;
    }
    switch (control) {
    case ReadControl::Read: read(read_dialog_prepare(wb.read, fields())); break;
    case ReadControl::ReadAndSave: read(read_dialog_prepare_save(wb.read, fields(), wb.chooser, owner())); break;
    case ReadControl::TextFormat: read_dialog_text_format_clicked(wb.read, fields()); break;
    case ReadControl::Quit: end(DialogEnd::Closed); break;
    default: break;
    }
}

void ReadDialog::read(platform::Result<ReadJob> job) {
    Workbench& wb = workbench();
    if (!job) {
        // Without a file chosen or made, it stops silently.
        if (is_past_the_end(job.failure())) {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(job.failure().reason));
        }
        return;
    }
    transfer_ = MemoryTransfer::start_read(wb.link, wb.log, std::move(job).value());
    const TransferOutcome outcome =
        wait_with_progress(*transfer_, this, windowTitle(), [link = wb.link] { link->close(); });
    transfer_.reset();
    read_dialog_finish(wb.read, fields(), ReadOutcome{outcome.next_address, outcome.failed});
}

}  // namespace workbench::ui
