#include "kit_icon.h"

// The resource lives in a static library: naming its initialiser here keeps the linker
// from dropping it from the program. Outside any namespace, as the macro declares it.
static void load_icon_resource() { Q_INIT_RESOURCE(kit_icons); }

namespace workbench::ui {

QIcon kit_icon() {
    static const QIcon icon = [] {
        load_icon_resource();
        return QIcon(QStringLiteral(":/icons/smartcard-kit.svg"));
    }();
    return icon;
}

}  // namespace workbench::ui
