// The board-list door's program: its entry, start screen, menu and board list.
#pragma once

#include <string_view>

// The door's title as the status bar centres it.
inline constexpr std::string_view kDoorTitle = " KORVAiL v2.o1 fOR pC-eXPRESS (c) 1996 zEK/vELKORiA    ";
static_assert(kDoorTitle.size() == 55);

// The program after the kit's start: the start screen without a drop record, else the menu.
void DoorMain();
// The local start screen with the usage lines, for a door started without the host.
void ShowStartScreen();
// The main menu loop; every way out of it ends the program.
void RunMainMenu();
