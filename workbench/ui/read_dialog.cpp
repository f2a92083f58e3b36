/*
 * Routes the Read form's buttons to the read_dialog functions, handing them the shared Workbench's
 * read state, chooser, link and log along with the form's fields.
 */
#include "read_dialog.h"

#include "ui_Read.h"

#include "workbench/core/workbench.h"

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
    switch (control) {
    case ReadControl::Read:
        read_dialog_read(wb.read, fields(), *wb.link, *wb.log);
        break;
    case ReadControl::ReadAndSave:
        // Without a file chosen or made, it stops silently.
        static_cast<void>(read_dialog_read_and_save(wb.read, fields(), wb.chooser, owner(), *wb.link, *wb.log));
        break;
    case ReadControl::TextFormat:
        read_dialog_text_format_clicked(wb.read, fields());
        break;
    case ReadControl::Quit:
        // The other controls leave the dialog open, so several reads can follow one another.
        end(DialogEnd::Closed);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
