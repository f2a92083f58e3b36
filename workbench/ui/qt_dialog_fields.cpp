#include "qt_dialog_fields.h"

#include "control_names.h"

#include <QCheckBox>
#include <QLineEdit>

namespace workbench::ui {

QLineEdit* QtDialogFields::edit(ControlId id) const { return dialog_->findChild<QLineEdit*>(edit_name(id)); }

QCheckBox* QtDialogFields::box(ControlId id) const { return dialog_->findChild<QCheckBox*>(check_name(id)); }

std::string QtDialogFields::text(ControlId id) const {
    const QLineEdit* field = edit(id);
    if (field == nullptr) return {};
    const QString shown = field->text();
    // Bytes that are not UTF-8 show as replacement characters; unchanged, they go back as given.
    if (const auto given = shown_.find(id); given != shown_.end() && given->second.text == shown) {
        return given->second.bytes;
    }
    return shown.toStdString();
}

void QtDialogFields::set_text(ControlId id, std::string_view text) {
    if (QLineEdit* field = edit(id)) {
        field->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        // A replaced text shows from its start, like a freshly set edit control.
        field->setCursorPosition(0);
        shown_[id] = {field->text(), std::string(text)};
    }
}

bool QtDialogFields::checked(ControlId id) const {
    const QCheckBox* check = box(id);
    return check != nullptr && check->isChecked();
}

void QtDialogFields::set_checked(ControlId id, bool checked) {
    if (QCheckBox* check = box(id)) check->setChecked(checked);
}

}  // namespace workbench::ui
