#include "command_dialog.h"

#include "ui_comand.h"

#include "workbench/core/workbench.h"

namespace workbench::ui {

CommandDialog::CommandDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
    : FormDialog(std::move(workbench), parent) {
    command_dialog_open(this->workbench().command, fields(), this->workbench().chooser, owner());
}

CommandDialog::~CommandDialog() = default;

void CommandDialog::send() {
    Workbench& wb = workbench();
    const TraceContext trace{*wb.options, *wb.clock};
    // Whatever the outcome, the log already says it, or the dialog stays silent.
    static_cast<void>(command_dialog_send(wb.command, fields(), *wb.link, *wb.log, &trace));
}

void CommandDialog::on_control(CommandControl control) {
    Workbench& wb = workbench();
    switch (control) {
    case CommandControl::SendAndQuit:
        send();
        end(DialogEnd::Closed);
        break;
    case CommandControl::Send: send(); break;
    case CommandControl::Cancel: end(DialogEnd::Closed); break;
    case CommandControl::New: command_dialog_new(fields()); break;
    case CommandControl::Save: static_cast<void>(command_dialog_save(wb.command, fields(), wb.chooser, owner())); break;
    case CommandControl::Read: static_cast<void>(command_dialog_read(wb.command, fields(), wb.chooser, owner())); break;
    default: break;
    }
}

}  // namespace workbench::ui
