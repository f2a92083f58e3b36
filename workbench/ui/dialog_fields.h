#pragma once
// The fields of a dialog made from a .ui form, found by the object names derived from
// their control ids: "edit<id>" for edit fields, "check<id>" for check boxes. Texts are
// shown as UTF-8; a field the user has not changed gives back the very bytes it was
// given, so text from a file in another encoding is never altered by showing it.

#include "workbench/core/fields.h"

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

    std::string text(int id) const override;
    void set_text(int id, std::string_view text) override;
    bool checked(int id) const override;
    void set_checked(int id, bool checked) override;

private:
    QLineEdit* edit(int id) const;
    QCheckBox* box(int id) const;

    struct Shown {
        QString text;       // as the field showed it
        std::string bytes;  // as it was given
    };

    QWidget* dialog_;
    std::map<int, Shown> shown_;
};

}  // namespace workbench::ui
