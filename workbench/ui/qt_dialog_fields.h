#pragma once
// The fields of a dialog made from a .ui form, found by the object names its controls
// carry (control_names.h). Texts are shown as UTF-8; a field the user has not changed
// gives back the very bytes it was given, so text from a file in another encoding is
// never altered by showing it.

#include "workbench/core/dialog_fields.h"

#include <QString>

#include <map>
#include <string>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace workbench::ui {

class QtDialogFields final : public DialogFields {
public:
    explicit QtDialogFields(QWidget* dialog) : dialog_(dialog) {}

    std::string text(ControlId id) const override;
    void set_text(ControlId id, std::string_view text) override;
    bool checked(ControlId id) const override;
    void set_checked(ControlId id, bool checked) override;

private:
    QLineEdit* edit(ControlId id) const;
    QCheckBox* box(ControlId id) const;

    struct Shown {
        QString text;       // as the field showed it
        std::string bytes;  // as it was given
    };

    QWidget* dialog_;
    std::map<ControlId, Shown> shown_;
};

}  // namespace workbench::ui
