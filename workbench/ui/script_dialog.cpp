#include "script_dialog.h"

#include "ui_Script.h"

#include "workbench/core/workbench.h"

namespace workbench::ui {

ScriptDialog::ScriptDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    script_dialog_open(this->workbench().script, fields(), this->workbench().chooser, owner());
}

ScriptDialog::~ScriptDialog() = default;

void ScriptDialog::on_control(ScriptControl control) {
    Workbench& wb = workbench();
    switch (control) {
    case ScriptControl::Browse:
        // A cancelled chooser leaves the field as it was.
        static_cast<void>(script_dialog_browse(wb.script, fields(), wb.chooser, owner()));
        break;
    case ScriptControl::Exec:
        run_ = script_dialog_exec(wb.script, fields(), wb.script_context());
        end(DialogEnd::Started);
        break;
    case ScriptControl::Quit: end(DialogEnd::Closed); break;
    default: break;
    }
}

}  // namespace workbench::ui
