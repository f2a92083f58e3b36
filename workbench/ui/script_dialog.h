#pragma once

#include "dialog_fields.h"
#include "kit_dialog.h"

#include <memory>

class Ui_ScriptForm;

namespace workbench {
class ScriptRun;
class Workbench;
}  // namespace workbench

namespace workbench::ui {

// "Script": choose a script file and run it on a thread of its own.
class ScriptDialog : public KitDialog {
    Q_OBJECT
public:
    ScriptDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~ScriptDialog() override;

    // The run EXEC started, if any.
    std::shared_ptr<ScriptRun> run() const { return run_; }

protected:
    void on_command(int id) override;

private:
    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Ui_ScriptForm> form_;
    QtDialogFields fields_;
    std::shared_ptr<ScriptRun> run_;
};

}  // namespace workbench::ui
