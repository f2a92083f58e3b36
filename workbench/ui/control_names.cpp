#include "control_names.h"

#include <QLatin1String>

namespace workbench::ui {

namespace {

constexpr QLatin1String kButtonPrefix{"button"};
constexpr QLatin1String kEditPrefix{"edit"};
constexpr QLatin1String kCheckPrefix{"check"};

QString named(QLatin1String prefix, ControlId id) { return QString(prefix) + QString::number(id.number()); }

}  // namespace

QString button_name(ControlId id) { return named(kButtonPrefix, id); }
QString edit_name(ControlId id) { return named(kEditPrefix, id); }
QString check_name(ControlId id) { return named(kCheckPrefix, id); }

std::optional<int> clickable_control_number(const QString& object_name) {
    for (QLatin1String prefix : {kButtonPrefix, kCheckPrefix}) {
        if (!object_name.startsWith(prefix)) continue;
        bool is_number = false;
        const int number = object_name.sliced(prefix.size()).toInt(&is_number);
        if (is_number) return number;
    }
    return std::nullopt;
}

}  // namespace workbench::ui
