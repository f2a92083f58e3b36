#pragma once
// The frame menu's commands ("MENU1"), by the numbers the menu gives them. A menu item's
// object name is "action" and its number.

#include <QString>

namespace workbench::ui {

enum class MenuCommand {
    Font = 5,
    Console = 10,
    Close = 12,
    Quit = 13,
    Tile = 30,
    Cascade = 31,
    Arrange = 32,
    CloseAll = 33,
    CardReader = 50,
    Debug = 101,
    Write = 104,
    Read = 105,
    Exec = 555,
    SendApdu = 1001,
    About = 1234,
    ReaderQuit = 1235,  // "QUIT" in the first "Reader" popup
};

constexpr int command_number(MenuCommand command) { return static_cast<int>(command); }

inline QString action_name(MenuCommand command) { return QString("action%1").arg(command_number(command)); }

}  // namespace workbench::ui
