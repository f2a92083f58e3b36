#pragma once

#include "dialog_fields.h"
#include "kit_dialog.h"

#include <memory>

class Ui_CommandForm;

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// "comand": one APDU typed in hexadecimal with a comment, sent to the card; PDU files.
class CommandDialog : public KitDialog {
    Q_OBJECT
public:
    CommandDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~CommandDialog() override;

protected:
    void on_command(int id) override;

private:
    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Ui_CommandForm> form_;
    QtDialogFields fields_;
};

}  // namespace workbench::ui
