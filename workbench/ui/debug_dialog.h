#pragma once

#include "kit_dialog.h"

#include "workbench/core/debug_options.h"

class Ui_DebugForm;

namespace workbench::ui {

// "DEBUG": the three Debug options.
class DebugDialog : public FormDialog<Ui_DebugForm, DebugControl> {
    Q_OBJECT
public:
    DebugDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~DebugDialog() override;

protected:
    void on_control(DebugControl control) override;
};

}  // namespace workbench::ui
