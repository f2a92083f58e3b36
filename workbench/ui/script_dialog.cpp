#include "script_dialog.h"

#include "ui_Script.h"

#include "workbench/core/workbench.h"

#include <utility>

namespace workbench::ui {

ScriptDialog::ScriptDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Ui_ScriptForm>()), fields_(this) {
    form_->setupUi(this);
    fix_size();
    wire(form_->button302, 302);
    wire(form_->button2, 2);
    wire(form_->button1, 1);
    Workbench& wb = *workbench_;
    script_dialog_open(wb.script, fields_, wb.chooser, static_cast<QWidget*>(this));
}

ScriptDialog::~ScriptDialog() = default;

void ScriptDialog::on_command(int id) {
    Workbench& wb = *workbench_;
    switch (id) {
    case 302:
        script_dialog_browse(wb.script, fields_, wb.chooser, static_cast<QWidget*>(this));
        break;
    case 1:
        run_ = script_dialog_exec(wb.script, fields_, wb.script_context());
        end(1);
        break;
    case 2:
        end(0);
        break;
    default:
        break;
    }
}

}  // namespace workbench::ui
