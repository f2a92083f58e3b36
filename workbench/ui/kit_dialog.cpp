#include "kit_dialog.h"

#include "control_names.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>
#include <QPushButton>

namespace workbench::ui {

namespace {

// The forms' own property: how many characters an edit field shows at least.
constexpr const char* kCharactersProperty = "characters";

}  // namespace

KitDialog::KitDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

void KitDialog::take_form() {
    // Edit fields are as wide as the form asks in characters of the dialog's font, and the
    // dialog takes the size its layout needs: both grow with the desktop's font.
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        const QVariant characters = field->property(kCharactersProperty);
        if (!characters.isValid()) continue;
        const int text_width = field->fontMetrics().averageCharWidth() * characters.toInt();
        field->setMinimumWidth(std::max(text_width, field->sizeHint().width()));
    }
    if (layout() != nullptr) layout()->setSizeConstraint(QLayout::SetFixedSize);
    for (QAbstractButton* control : findChildren<QAbstractButton*>()) {
        const std::optional<int> number = clickable_control_number(control->objectName());
        if (!number) continue;
        connect(control, &QAbstractButton::clicked, this, [this, id = *number] { on_command(id); });
    }
}

void KitDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        on_command(static_cast<int>(StandardControl::Ok));
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace workbench::ui
