#include "debug_dialog.h"

#include "ui_DEBUG.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

DebugDialog::DebugDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Ui_DebugForm>()), fields_(this) {
    form_->setupUi(this);
    fix_size();
    wire(form_->check700, 700);
    wire(form_->check600, 600);
    wire(form_->check800, 800);
    wire(form_->button1, 1);
    wire(form_->button2, 2);
    debug_dialog_open(*workbench_->options, workbench_->debug_scratch, fields_);
}

DebugDialog::~DebugDialog() = default;

void DebugDialog::on_command(int id) {
    Workbench& wb = *workbench_;
    switch (id) {
    case 600:
    case 700:
    case 800:
        debug_dialog_clicked(*wb.options, wb.debug_scratch, fields_, id);
        break;
    case 1:
        debug_dialog_ok(*wb.options, wb.debug_scratch);
        end(0);
        break;
    case 2:
        end(0);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
