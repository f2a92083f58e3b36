#pragma once

#include "dialog_fields.h"
#include "kit_dialog.h"

#include <memory>

class Ui_DebugForm;

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// "DEBUG": the three Debug options.
class DebugDialog : public KitDialog {
    Q_OBJECT
public:
    DebugDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~DebugDialog() override;

protected:
    void on_command(int id) override;

private:
    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Ui_DebugForm> form_;
    QtDialogFields fields_;
};

}  // namespace workbench::ui
