#include "about_dialog.h"

#include "ui_About2.h"

namespace workbench::ui {

AboutDialog::AboutDialog(QWidget* parent) : KitDialog(parent), form_(std::make_unique<Ui_AboutForm>()) {
    form_->setupUi(this);
    fix_size();
    wire(form_->button1, 1);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::on_command(int id) {
    if (id == 1 || id == 2) end(0);
}

}  // namespace workbench::ui
