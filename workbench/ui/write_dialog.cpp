/*
 * Ties the form's fields to the shared workbench's write state: construction passes both to
 * write_dialog_open, and a Write control later runs write_dialog_write on the same state.
 */
#include "write_dialog.h"

#include "ui_Write.h"

#include "workbench/core/workbench.h"

namespace workbench::ui {

WriteDialog::WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    // The parameter shadows the accessor and is already moved from, hence this->workbench().
    write_dialog_open(this->workbench().write, fields(), this->workbench().chooser, owner());
}

// Defined where Ui_Write.h is included, since the header only forward-declares Ui_WriteForm.
WriteDialog::~WriteDialog() = default;

void WriteDialog::on_control(WriteControl control) {
    Workbench& wb = workbench();
    switch (control) {
    case WriteControl::Write:
        // Without a file chosen or readable, it stops silently.
        static_cast<void>(write_dialog_write(wb.write, fields(), wb.chooser, owner(), *wb.link, *wb.log));
        break;
    case WriteControl::Quit:
        end(DialogEnd::Closed);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
