#pragma once

#include "kit_dialog.h"

#include <memory>

class Ui_AboutForm;

namespace workbench::ui {

// "About2": the program's name and an OK button; OK and cancel both end it with 0.
class AboutDialog : public KitDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

protected:
    void on_command(int number) override;

private:
    std::unique_ptr<Ui_AboutForm> form_;
};

}  // namespace workbench::ui
