// The local text console and keyboard. Coordinates are 1-based and window-relative unless a
// name says otherwise. The screen is the video buffer in machine memory (B800h colour, B000h
// monochrome); the host's renderer mirrors it to the sysop's terminal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace pc {

struct ScreenPoint {
    uint8_t column;  // 0-based
    uint8_t row;     // 0-based
};

struct ConsoleState {
    uint8_t LocalAttribute = 7;
    bool DirectScreenWrites = true;  // write video memory; otherwise through the video BIOS
    uint16_t StartVideoMode = 3;
    // The window, 0-based absolute screen coordinates, inclusive.
    uint8_t window_left = 0, window_top = 0, window_right = 79, window_bottom = 24;
};
extern ConsoleState Console;

// Resets the console to mode 3 (or the given start mode), a full-screen window, attribute 7.
void InitConsole(uint16_t start_mode = 3);

void MoveLocalCursor(int column, int row);  // outside the window: ignored
uint8_t LocalColumn();
uint8_t LocalRow();
void ClearLocalWindow();
void ClearToLineEnd();
void SetLocalWindow(int left, int top, int right, int bottom);  // 1-based absolute
ScreenPoint LocalWindowEnd();
void SetLocalForeground(uint8_t colour);
void SetLocalBackground(uint8_t colour);
void WriteLocal(std::string_view text);
void WriteLocalChar(char c);

// Video modes: 0-3, 7, and 3 + 256 for the 8x8 font (50 lines).
constexpr uint16_t kTallFontMode = 3 + 256;
void SetVideoMode(uint16_t mode);
uint16_t CurrentVideoMode();
uint8_t ScreenColumns();
uint8_t ScreenRows();
uint32_t VideoLinear();  // linear address of the video buffer of the current mode

// What a screen cell holds, read back (tests, the renderer, the screen dump).
struct Cell {
    uint8_t ch;
    uint8_t attr;
};
Cell ScreenCell(int column0, int row0);
std::string ScreenLine(int row0);  // the characters of one screen row, as CP437 bytes

void PauseMs(uint32_t ms);
void SpeakerTone(uint32_t hz);
void SpeakerOff();
struct SpeakerEvent {
    int64_t at_us;  // clock time
    uint32_t hz;    // 0: speaker off
};
const std::vector<SpeakerEvent>& SpeakerEvents();
void ClearSpeakerEvents();

bool LocalKeyWaiting();
char ReadLocalKey();  // an extended key gives 0, then its scan code

// The type-ahead buffer, filled by the host's key decoder and by tests: a BIOS key word
// (scan code high, character low) with the Shift/Ctrl/Alt flags the key was pressed with.
// The flags reach 0040:0017 when the key is read, so that a program testing Shift after the
// key sees it held, as on a PC. False when the buffer is full.
bool PushKey(uint16_t bios_key, uint8_t shift_flags = 0);
// Ctrl-Break at the local keyboard: noticed at the next console read or write.
void RaiseCtrlBreak();

uint32_t RandomBelow(uint32_t n);  // never reseeded: the same sequence every run

// The program's standard output: written at the cursor like WriteLocal. In headless mode it
// also reaches the host's standard output as plain text.
void WriteStdOut(std::string_view text);
void WriteStdOutLine(std::string_view text);

}  // namespace pc
