#pragma once

#include "kit_dialog.h"

#include "workbench/core/command.h"

class Ui_CommandForm;

namespace workbench::ui {

// "comand": one APDU typed in hexadecimal with a comment, sent to the card; PDU files.
class CommandDialog : public FormDialog<Ui_CommandForm, CommandControl> {
    Q_OBJECT
public:
    CommandDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~CommandDialog() override;

protected:
    void on_control(CommandControl control) override;

private:
    void send();
};

}  // namespace workbench::ui
