#include "command_dialog.h"

#include "ui_comand.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

CommandDialog::CommandDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Ui_CommandForm>()), fields_(this) {
    form_->setupUi(this);
    fix_size();
    wire(form_->button201, 201);
    wire(form_->button301, 301);
    wire(form_->button302, 302);
    wire(form_->button1, 1);
    wire(form_->button400, 400);
    wire(form_->button2, 2);
    Workbench& wb = *workbench_;
    command_dialog_open(wb.command, fields_, wb.chooser, static_cast<QWidget*>(this));
}

CommandDialog::~CommandDialog() = default;

void CommandDialog::on_command(int id) {
    Workbench& wb = *workbench_;
    const void* owner = static_cast<QWidget*>(this);
    const TraceContext trace{*wb.options, *wb.clock};
    switch (id) {
    case 1:
        command_dialog_send(wb.command, fields_, *wb.link, *wb.log, &trace);
        end(0);
        break;
    case 400:
        command_dialog_send(wb.command, fields_, *wb.link, *wb.log, &trace);
        break;
    case 2:
        end(0);
        break;
    case 201:
        command_dialog_new(fields_);
        break;
    case 301:
        command_dialog_save(wb.command, fields_, wb.chooser, owner);
        break;
    case 302:
        command_dialog_read(wb.command, fields_, wb.chooser, owner);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
