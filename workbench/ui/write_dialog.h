#pragma once

#include "kit_dialog.h"

#include "workbench/core/card_memory.h"

class Ui_WriteForm;

namespace workbench::ui {

// "Write": write a whole file into card memory from an address.
class WriteDialog : public FormDialog<Ui_WriteForm, WriteControl> {
    Q_OBJECT
public:
    WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~WriteDialog() override;

protected:
    void on_control(WriteControl control) override;
};

}  // namespace workbench::ui
