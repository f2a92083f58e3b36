#pragma once

#include "dialog_fields.h"
#include "kit_dialog.h"

#include <memory>

class Ui_WriteForm;

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// "Write": write a whole file into card memory from an address.
class WriteDialog : public KitDialog {
    Q_OBJECT
public:
    WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~WriteDialog() override;

protected:
    void on_command(int id) override;

private:
    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Ui_WriteForm> form_;
    QtDialogFields fields_;
};

}  // namespace workbench::ui
