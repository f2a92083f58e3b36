#include "read_dialog.h"

#include "ui_Read.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

ReadDialog::ReadDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Ui_ReadForm>()), fields_(this) {
    form_->setupUi(this);
    fix_size();
    wire(form_->button1, 1);
    wire(form_->button2, 2);
    wire(form_->check201, 201);
    wire(form_->button300, 300);
    Workbench& wb = *workbench_;
    read_dialog_open(wb.read, fields_, wb.chooser, static_cast<QWidget*>(this));
}

ReadDialog::~ReadDialog() = default;

void ReadDialog::on_command(int id) {
    Workbench& wb = *workbench_;
    switch (id) {
    case 1:
        read_dialog_read(wb.read, fields_, *wb.link, *wb.log);
        break;
    case 300:
        read_dialog_read_and_save(wb.read, fields_, wb.chooser, static_cast<QWidget*>(this), *wb.link, *wb.log);
        break;
    case 201:
        read_dialog_text_format_clicked(wb.read, fields_);
        break;
    case 2:
        end(0);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
