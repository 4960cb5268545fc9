// The board-list door's program: its entry, start screen, menu and board list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/dos/text.h"

// The door's title as the status bar centres it.
inline constexpr std::string_view kDoorTitle =
    " KORVAiL v2.o1 fOR pC-eXPRESS (c) 1996 zEK/vELKORiA    ";
static_assert(kDoorTitle.size() == 55);

// The program after the kit's start: the start screen without a drop record, else the menu.
void DoorMain();
// The local start screen with the usage lines, for a door started without the host.
void ShowStartScreen();
// The main menu loop; every way out of it ends the program.
void RunMainMenu();
// The menu's fixed texts as they are written, colour codes included.
std::vector<pc::Text> MenuBoxTexts();
std::vector<pc::Text> InfoScreenTexts();
pc::Text ClosingLineText();

// The board list, shared by every node: eight lines a board in ZEK!BBS.DAT, shown over the
// sysop's screen file ZEK!KRVL.ANS.
inline constexpr const char* kBoardFile = "ZEK!BBS.DAT";
inline constexpr const char* kBoardScreenFile = "ZEK!KRVL.ANS";
inline constexpr int kBoardLines = 8;
// The board a new list starts with.
inline constexpr const char* kSampleBoard[kBoardLines] = {
    "sILVER hALL",
    "(+00)-000-XXX-XX",
    "24 hOURS a dAY,",
    "sOMEWHERE iN nORWAY!",
    "o-5 dAY, fRESH wAREZ fOR U!",
    "Plumo, vARDEK, oRSIN, tHALEN",
    "38400 sPEED wAiTiNG fOR U!",
    "velkoria/brask/nodfell/quorin",
};
struct BoardListState {
    pc::Text Lines[kBoardLines];  // the board being shown or entered
};
extern BoardListState BoardList;
// Creates the board list with the sample board when it is missing; when it still does not
// exist, ends the program with the write-protect message and kBoardFileLevel, the file and the
// reason told to the sysop and the log.
void PrepareBoardFile();
inline constexpr uint16_t kBoardFileLevel = 73;  // as sysexits' "cannot create"

void ListBoards();  // every board, one a screen, each closed with Enter
void AddBoard();    // the eight-field form, then SaveBoard
void SaveBoard();   // appends BoardList.Lines as one whole board, or nothing
