#pragma once
// The fields of a dialog made from a .ui form, found by the object names derived from
// their control ids: "edit<id>" for edit fields, "check<id>" for check boxes.

#include "workbench/core/fields.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace workbench::ui {

class QtDialogFields final : public DialogFields {
public:
    explicit QtDialogFields(QWidget* dialog) : dialog_(dialog) {}

    std::string text(int id) const override;
    void set_text(int id, std::string_view text) override;
    bool checked(int id) const override;
    void set_checked(int id, bool checked) override;

private:
    QLineEdit* edit(int id) const;
    QCheckBox* box(int id) const;

    QWidget* dialog_;
};

}  // namespace workbench::ui
