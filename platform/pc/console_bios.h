// The console's own BIOS: the video (INT 10h) and keyboard (INT 16h) services and the video
// memory primitives that console.cpp, video_bios.cpp and keyboard_bios.cpp share, installed at
// boot. Programs and the kit use platform/dos/console.h; nothing here is theirs.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"
#include "platform/pc/screen.h"
#include "platform/pc/vectors.h"

namespace pc {

// Puts INT 10h (video), INT 16h (keyboard) into the vector table. Booting calls it before
// InitConsole.
void InstallConsoleBios();
void VideoBios(Registers& regs);     // INT 10h
void KeyboardBios(Registers& regs);  // INT 16h
void ResetVideo(uint16_t mode);      // sets the mode without the vector table (boot)
void ResetKeyboard();                // empty ring, flags clear, no break pending
bool TakeCtrlBreak();                // true once for each Ctrl-Break
// Video memory of page 0, for the console's direct writes: count cells along the row from a
// position. Cells outside the screen are not written.
void VideoPutCells(ScreenPoint at, uint8_t ch, uint8_t attr, int count);
// The cursor of a page (0-7) set where INT 10h AH=02h keeps it, the BIOS data area; inline, as
// the console's direct writes set it after every character.
inline void VideoSetCursor(uint8_t page, ScreenPoint p) {
    const uint16_t at = static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2);
    PokeByte(bda::kSegment, at, p.column);
    PokeByte(bda::kSegment, static_cast<uint16_t>(at + 1), p.row);
}
// Scrolls a rectangle up (lines > 0) or down (lines < 0); 0, or a count of at least its
// height, clears it. The lines brought in get attr.
void VideoScroll(ScreenPoint top_left, ScreenPoint bottom_right, int lines, uint8_t attr);

}  // namespace pc
