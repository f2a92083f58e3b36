#pragma once
// Base of the workbench's modal dialogs. Every button reports its control id to
// on_command(), which is where each dialog's handler looks; Escape and the close box
// arrive as id 2 (cancel), and Enter with no default button as id 1 (OK), so a dialog
// handles keys and buttons in one place.

#include <QDialog>

class QAbstractButton;
class QKeyEvent;

namespace workbench::ui {

class KitDialog : public QDialog {
    Q_OBJECT
public:
    explicit KitDialog(QWidget* parent);

    // Runs the dialog's handler for the control id as if that control had been used.
    void command(int id) { on_command(id); }

    void reject() override { on_command(2); }

protected:
    // Handles one control id; ends the dialog with end() where the id closes it.
    virtual void on_command(int id) = 0;

    void wire(QAbstractButton* button, int id);
    void end(int result) { QDialog::done(result); }
    // Fixes the size given by the form: the dialogs' layouts are laid out for that size only.
    void fix_size();

    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace workbench::ui
