#pragma once

#include "kit_dialog.h"

#include "workbench/core/card_memory.h"

class Ui_ReadForm;

namespace workbench::ui {

// "Read": dump a range of card memory into the log, optionally into a file too.
class ReadDialog : public FormDialog<Ui_ReadForm, ReadControl> {
    Q_OBJECT
public:
    ReadDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~ReadDialog() override;

protected:
    void on_control(ReadControl control) override;
};

}  // namespace workbench::ui
