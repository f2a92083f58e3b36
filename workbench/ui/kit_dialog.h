#pragma once
// Base of the workbench's modal dialogs. Every push button and check box of the form
// reports its control number to on_command(), which is where each dialog's handler looks;
// Escape and the close box arrive as Cancel, and Enter with no default button as Ok, so a
// dialog handles keys and buttons in one place.

#include "qt_dialog_fields.h"

#include <QDialog>

#include <memory>
#include <utility>

class QKeyEvent;

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// The two numbers every form gives the same meaning.
enum class StandardControl {
    Ok = 1,
    Cancel = 2,
};

// What exec() gives back: the dialogs end with Closed whichever way they are left; the
// Script dialog ends with Started when EXEC started a run.
enum class DialogEnd {
    Closed = 0,
    Started = 1,
};

class KitDialog : public QDialog {
    Q_OBJECT
public:
    explicit KitDialog(QWidget* parent);

    void reject() override { on_command(static_cast<int>(StandardControl::Cancel)); }

protected:
    // Handles one control number; ends the dialog with end() where the control closes it.
    virtual void on_command(int number) = 0;

    // Once the form is set up: sizes the edit fields in characters of the dialog's font,
    // gives the dialog the size its layout needs (it follows the desktop's font), and wires
    // every button and check box named after its number.
    void take_form();
    void end(DialogEnd how) { QDialog::done(static_cast<int>(how)); }

    void keyPressEvent(QKeyEvent* event) override;
};

// A dialog of the workbench made from the form class Form (generated from its .ui file),
// whose controls the scoped enum Control names by their numbers.
template <typename Form, typename Control>
class FormDialog : public KitDialog {
protected:
    FormDialog(std::shared_ptr<Workbench> workbench, QWidget* parent)
        : KitDialog(parent), workbench_(std::move(workbench)), form_(std::make_unique<Form>()), fields_(this) {
        form_->setupUi(this);
        take_form();
    }

    // A control of the form was used.
    virtual void on_control(Control control) = 0;

    Workbench& workbench() const { return *workbench_; }
    QtDialogFields& fields() { return fields_; }
    // The dialog as the chooser record knows its owner.
    const void* owner() const { return static_cast<const QWidget*>(this); }

private:
    void on_command(int number) final { on_control(static_cast<Control>(number)); }

    std::shared_ptr<Workbench> workbench_;
    std::unique_ptr<Form> form_;
    QtDialogFields fields_;
};

}  // namespace workbench::ui
