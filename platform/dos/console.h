// The local text console a program uses, as its run time gives it: window, cursor, colours and
// writing, video modes, key reading, Ctrl-Break and the standard output. Coordinates are 1-based
// and window-relative unless a name says otherwise. It writes the PC's screen (screen.h), reads
// its keyboard (keyboard.h) and sounds its speaker (speaker.h), which the host side reads back
// and feeds; the console's cursor is the BIOS cursor of page 0 (0040:0050).
//
// Every service below is an instruction boundary.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/text.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"
#include "platform/pc/speaker.h"
#include "platform/pc/system_bios.h"

namespace pc {

// The settings a program sets and reads directly, as it would its run time's variables. The
// window and the rest of the console's state are kept behind the functions below.
struct ConsoleState {
    uint8_t LocalAttribute = 7;
    bool DirectScreenWrites = true;  // write video memory; otherwise through the video BIOS
    uint16_t StartVideoMode = 3;
};
extern ConsoleState Console;

// Resets the console for a fresh machine: the start mode set (screen cleared), full-screen
// window, attribute 7, empty type-ahead, no Ctrl-Break pending, the random generator back to
// its seed, the speaker reset and the standard output's host hook cleared. Booting calls it
// once, after the console's BIOS is installed (InstallConsoleBios).
void InitConsole(uint16_t start_mode = 3);

void MoveLocalCursor(int column, int row);  // outside the window: ignored
uint8_t LocalColumn();
uint8_t LocalRow();
void ClearLocalWindow();  // in LocalAttribute; cursor to 1,1
void ClearToLineEnd();    // from the cursor to the window's right edge; the cursor stays
// 1-based absolute; the cursor goes to the window's top left corner. A window that does not
// fit the screen, or is turned inside out, is ignored.
void SetLocalWindow(int left, int top, int right, int bottom);
ScreenPoint LocalWindowStart();  // upper left corner, 0-based absolute
ScreenPoint LocalWindowEnd();    // lower right corner, 0-based absolute
// Colour 0-15 replaces foreground and blink; above 15 its low four bits with blink set.
void SetLocalForeground(uint8_t colour);
// The low three bits become the background; foreground and blink stay.
void SetLocalBackground(uint8_t colour);
// Writes at the cursor in LocalAttribute. BEL sounds the speaker (800 Hz for 100 ms), BS moves
// left but not past the window's left edge and erases nothing, CR goes to the window's left
// edge, LF one line down; every other byte (0x00-0x1F included) is a glyph. A glyph in the
// window's last column wraps at once; going past the bottom scrolls the window up, the new
// line in LocalAttribute. The cursor may stand outside the window (the status bar puts it
// there): writing then goes on from there and wraps to the window's left edge.
void WriteLocal(std::string_view text);
void WriteLocalChar(char c);

// Sets one of the video modes (screen.h) through the video BIOS: the screen is cleared, the
// cursor goes home, the window becomes the whole screen and the attribute 7. Other modes are
// ignored.
void SetVideoMode(uint16_t mode);
uint16_t CurrentVideoMode();  // ScreenMode, as a program asks it

bool LocalKeyWaiting();
char ReadLocalKey();  // an extended key gives 0, then its scan code
// A Ctrl-Break (RaiseCtrlBreak) is noticed at the next WriteLocal, WriteStdOut, ReadLocalKey or
// LocalKeyWaiting: type-ahead emptied, "^C" and CR LF written, Halt(255).

uint32_t RandomBelow(uint32_t n);  // 0 to n - 1 (0 for n = 0); the same sequence every boot

// The program's standard output: written at the cursor like WriteLocal, and handed to the
// host hook StdOutMirror (headless mode sets it to copy the text to the host's standard
// output).
void WriteStdOut(std::string_view text);
void WriteStdOutLine(std::string_view text);  // the text, then CR LF

}  // namespace pc
