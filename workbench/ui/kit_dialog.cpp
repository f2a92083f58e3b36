#include "kit_dialog.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace workbench::ui {

KitDialog::KitDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

void KitDialog::wire(QAbstractButton* button, int id) {
    connect(button, &QAbstractButton::clicked, this, [this, id] { on_command(id); });
}

void KitDialog::fix_size() { setFixedSize(size()); }

void KitDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        on_command(1);
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace workbench::ui
