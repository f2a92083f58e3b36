#include "kit_dialog.h"

#include "control_names.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace workbench::ui {

KitDialog::KitDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

void KitDialog::take_form() {
    setFixedSize(size());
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
