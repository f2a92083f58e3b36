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
    if (field == nullptr) return {};
    const QString shown = field->text();
    // Bytes that are not UTF-8 show as replacement characters; unchanged, they go back as given.
    if (const auto given = shown_.find(id); given != shown_.end() && given->second.text == shown) {
        return given->second.bytes;
    }
    return shown.toStdString();
}

void QtDialogFields::set_text(int id, std::string_view text) {
    if (QLineEdit* field = edit(id)) {
        field->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        // A replaced text shows from its start, like a freshly set edit control.
        field->setCursorPosition(0);
        shown_[id] = {field->text(), std::string(text)};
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
