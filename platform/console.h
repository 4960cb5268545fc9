// The local text console and keyboard. Coordinates are 1-based and window-relative unless a
// name says otherwise. The screen is the video buffer in machine memory (B800h colour, B000h
// monochrome) with the mode state in the BIOS data area; the console's cursor is the BIOS
// cursor of page 0 (0040:0050). The host's renderer mirrors the buffer to the sysop's terminal.
//
// Every program-facing service below is an instruction boundary. The read-back functions
// (ScreenCell, ScreenLine, ScreenColumns, ...), PushKey and RaiseCtrlBreak are not: the host
// side calls them while the machine pumps it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"

namespace pc {

struct ScreenPoint {
    uint8_t column;  // 0-based
    uint8_t row;     // 0-based
};

// The settings a program sets and reads directly, as it would its run time's variables. The
// window and the rest of the console's state are kept behind the functions below.
struct ConsoleState {
    uint8_t LocalAttribute = 7;
    bool DirectScreenWrites = true;  // write video memory; otherwise through the video BIOS
    uint16_t StartVideoMode = 3;
};
extern ConsoleState Console;

// Puts INT 10h (video), INT 16h (keyboard) into the vector table. Booting calls it before
// InitConsole.
void InstallConsoleBios();
// Resets the console for a fresh machine: the start mode set (screen cleared), full-screen
// window, attribute 7, empty type-ahead, no Ctrl-Break pending, the random generator back to
// its seed, the speaker record emptied and both host hooks cleared. Booting calls it once.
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

// Video modes: 0-3, 7, and 3 + 256 for the 8x8 font (50 lines on this VGA-class adapter).
constexpr uint16_t kTallFontMode = 3 + 256;
// Sets the mode through the video BIOS: the screen is cleared, the cursor goes home, the
// window becomes the whole screen and the attribute 7. Other modes are ignored.
void SetVideoMode(uint16_t mode);
uint16_t CurrentVideoMode();  // the BIOS mode, plus 256 when the screen has more than 25 rows
uint16_t ScreenMode();        // the same, read back
// The mode's geometry as the BIOS data area holds it; inline, since the console reads it for
// every character it writes.
constexpr uint16_t kColourVideoSegment = 0xB800;
constexpr uint16_t kMonoVideoSegment = 0xB000;
inline uint8_t ScreenColumns() {
    const uint8_t columns = PeekByte(bda::kSegment, bda::kColumns);
    return columns != 0 ? columns : 80;
}
inline uint8_t ScreenRows() { return static_cast<uint8_t>(PeekByte(bda::kSegment, bda::kRows) + 1); }
// The linear address of the video buffer of the current mode.
inline uint32_t VideoLinear() {
    const bool mono = PeekByte(bda::kSegment, bda::kVideoMode) == 7;
    return static_cast<uint32_t>(mono ? kMonoVideoSegment : kColourVideoSegment) << 4;
}

// What a screen cell holds, read back (tests, the renderer, the screen dump).
struct Cell {
    uint8_t ch;
    uint8_t attr;
    friend bool operator==(const Cell&, const Cell&) = default;
};
Cell ScreenCell(int column0, int row0);  // outside the screen: {0, 0}
std::string ScreenLine(int row0);        // the characters of one screen row, as CP437 bytes
// The BIOS cursor of page 0, 0-based absolute.
inline ScreenPoint CursorOnScreen() {
    return {PeekByte(bda::kSegment, bda::kCursorPos),
            PeekByte(bda::kSegment, static_cast<uint16_t>(bda::kCursorPos + 1))};
}
bool CursorHidden();                     // the cursor shape's start line has bit 5 set

// Waits on the machine clock, idling (never a busy loop).
void PauseMs(uint32_t ms);
void SpeakerTone(uint32_t hz);  // 0 is SpeakerOff
void SpeakerOff();
struct SpeakerEvent {
    int64_t at_us;  // clock time
    uint32_t hz;    // 0: speaker off
};
constexpr std::size_t kSpeakerEventsKept = 4096;  // the oldest go first
const std::vector<SpeakerEvent>& SpeakerEvents();
void ClearSpeakerEvents();
// Host hook: called with every speaker change (hz 0: off), so that the terminal can ring
// its bell. Set by the host side after booting; InitConsole clears it.
using SpeakerHookFunction = void (*)(uint32_t hz);
extern SpeakerHookFunction SpeakerHook;

bool LocalKeyWaiting();
char ReadLocalKey();  // an extended key gives 0, then its scan code
// Drops every key typed ahead: the buffer's tail moved into its head, as programs of the era
// did it. Not an instruction boundary, so that no key's interrupt comes between the two.
void EmptyTypeAhead();

// The type-ahead buffer, filled by the host's key decoder and by tests: a BIOS key word
// (scan code high, character low) with the Shift/Ctrl/Alt flags the key was pressed with.
// The flags reach 0040:0017 bits 0-3 when the key is read, so that a program testing Shift
// after the key sees it held, as on a PC. False when the buffer is full (15 keys).
bool PushKey(uint16_t bios_key, uint8_t shift_flags = 0);
// Ctrl-Break at the local keyboard, as the BIOS takes it: 0040:0071 bit 7 set, type-ahead
// emptied, a 0000h key stored. Noticed at the next WriteLocal, WriteStdOut, ReadLocalKey or
// LocalKeyWaiting: type-ahead emptied, "^C" and CR LF written, Halt(255).
void RaiseCtrlBreak();
bool CtrlBreakPending();
// True once since a program last looked into an empty type-ahead (a key test, or a read that
// has to wait): the program is ready for its next key. The host's key feed asks it.
bool TakeKeyWanted();

uint32_t RandomBelow(uint32_t n);  // 0 to n - 1 (0 for n = 0); the same sequence every boot

// The program's standard output: written at the cursor like WriteLocal, and handed to the
// host hook below (headless mode sets it to copy the text to the host's standard output).
void WriteStdOut(std::string_view text);
void WriteStdOutLine(std::string_view text);  // the text, then CR LF
// Host hook: gets the bytes exactly as written (CP437, CR LF line ends). Set by the host
// side after booting; InitConsole clears it.
using StdOutMirrorFunction = void (*)(std::string_view bytes);
extern StdOutMirrorFunction StdOutMirror;

}  // namespace pc
