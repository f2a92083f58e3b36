#pragma once
// The kit's own icon, a card with its contact plate, for the frame and its windows.

#include <QIcon>

namespace workbench::ui {

// Drawn from the SVG built into the program; needs Qt's SVG image plugin at run time.
QIcon kit_icon();

}  // namespace workbench::ui
