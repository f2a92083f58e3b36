#include "write_dialog.h"

#include "ui_Write.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

WriteDialog::WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Ui_WriteForm>()), fields_(this) {
    form_->setupUi(this);
    fix_size();
    wire(form_->button1, 1);
    wire(form_->button2, 2);
    Workbench& wb = *workbench_;
    write_dialog_open(wb.write, fields_, wb.chooser, static_cast<QWidget*>(this));
}

WriteDialog::~WriteDialog() = default;

void WriteDialog::on_command(int id) {
    Workbench& wb = *workbench_;
    switch (id) {
    case 1:
        write_dialog_write(wb.write, fields_, wb.chooser, static_cast<QWidget*>(this), *wb.link, *wb.log);
        break;
    case 2:
        end(0);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
