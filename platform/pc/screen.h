// The screen as the host side and tests read it back: the video buffer in machine memory
// (B800h colour, B000h monochrome) with its mode and cursor in the BIOS data area. None of these
// is an instruction boundary: the host side calls them while the machine pumps it. And the
// program's standard output, as the host side may copy it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/memory.h"

namespace pc {

struct ScreenPoint {
    uint8_t column;  // 0-based
    uint8_t row;     // 0-based
};

// Video modes: 0-3, 7, and 3 + 256 for the 8x8 font (50 lines on this VGA-class adapter).
constexpr uint16_t kTallFontMode = 3 + 256;
uint16_t ScreenMode();  // the BIOS mode, plus 256 when the screen has more than 25 rows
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

// Host hook: gets the bytes of the program's standard output exactly as written (CP437, CR LF
// line ends), which the screen shows too. Set by the host side after booting; the console's
// initialisation clears it.
using StdOutMirrorFunction = void (*)(std::string_view bytes);
extern StdOutMirrorFunction StdOutMirror;

}  // namespace pc
