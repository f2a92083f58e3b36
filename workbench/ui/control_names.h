#pragma once
// The object names the forms give their controls: the kind of control, then its number
// ("button1", "edit101", "check600"). The dialogs find fields and wire buttons by them.

#include "workbench/core/dialog_fields.h"

#include <QString>

#include <optional>

namespace workbench::ui {

QString button_name(ControlId id);
QString edit_name(ControlId id);
QString check_name(ControlId id);

// The number a push button's or check box's name carries; nullopt for any other name.
std::optional<int> clickable_control_number(const QString& object_name);

}  // namespace workbench::ui
