#include "about_dialog.h"

#include "ui_About2.h"

namespace workbench::ui {

AboutDialog::AboutDialog(QWidget* parent) : KitDialog(parent), form_(std::make_unique<Ui_AboutForm>()) {
    form_->setupUi(this);
    take_form();
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::on_command(int number) {
    const auto control = static_cast<StandardControl>(number);
    if (control == StandardControl::Ok || control == StandardControl::Cancel) end(DialogEnd::Closed);
}

}  // namespace workbench::ui
