#pragma once

#include "dialog_fields.h"
#include "kit_dialog.h"

#include <memory>

class Ui_ReadForm;

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// "Read": dump a range of card memory into the log, optionally into a file too.
class ReadDialog : public KitDialog {
    Q_OBJECT
public:
    ReadDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~ReadDialog() override;

protected:
    void on_command(int id) override;

private:
    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Ui_ReadForm> form_;
    QtDialogFields fields_;
};

}  // namespace workbench::ui
