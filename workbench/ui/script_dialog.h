#pragma once

#include "kit_dialog.h"

#include "workbench/core/script_run.h"

class Ui_ScriptForm;

namespace workbench::ui {

// "Script": choose a script file and run it on a thread of its own.
class ScriptDialog : public FormDialog<Ui_ScriptForm, ScriptControl> {
    Q_OBJECT
public:
    ScriptDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~ScriptDialog() override;

    // The run EXEC started, if any.
    std::shared_ptr<ScriptRun> run() const { return run_; }

protected:
    void on_control(ScriptControl control) override;

private:
    std::shared_ptr<ScriptRun> run_;
};

}  // namespace workbench::ui
