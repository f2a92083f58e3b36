#include "dialog_fields.h"

#include <QCheckBox>
#include <QLineEdit>

namespace workbench::ui {

QLineEdit* QtDialogFields::edit(int id) const {
    return dialog_->findChild<QLineEdit*>(QString("edit%1").arg(id));
}

QCheckBox* QtDialogFields::box(int id) const {
    return dialog_->findChild<QCheckBox*>(QString("check%1").arg(id));
}

std::string QtDialogFields::text(int id) const {
    const QLineEdit* field = edit(id);
    return field != nullptr ? field->text().toStdString() : std::string();
}

void QtDialogFields::set_text(int id, std::string_view text) {
    if (QLineEdit* field = edit(id)) {
        field->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        // A replaced text shows from its start, like a freshly set edit control.
        field->setCursorPosition(0);
    }
}

bool QtDialogFields::checked(int id) const {
    const QCheckBox* check = box(id);
    return check != nullptr && check->isChecked();
}

void QtDialogFields::set_checked(int id, bool checked) {
    if (QCheckBox* check = box(id)) check->setChecked(checked);
}

}  // namespace workbench::ui
