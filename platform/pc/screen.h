// The screen as the host side and tests read it back: the video buffer in machine memory
// (B800h colour, B000h monochrome) with its mode and cursor in the BIOS data area. None of these
// is an instruction boundary: the host side calls them while the machine pumps it. And the
// program's standard output, as the host side may copy it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct ScreenPoint {
    uint8_t column;  // 0-based
    uint8_t row;     // 0-based
};

// Video modes: 0-3, 7, and 3 + 256 for the 8x8 font (50 lines on this VGA-class adapter).
constexpr uint16_t kTallFontMode = 3 + 256;
uint16_t ScreenMode();  // the BIOS mode, plus 256 when the screen has more than 25 rows
uint8_t ScreenColumns();
uint8_t ScreenRows();
uint32_t VideoLinear();  // linear address of the video buffer of the current mode

// What a screen cell holds, read back (tests, the renderer, the screen dump).
struct Cell {
    uint8_t ch;
    uint8_t attr;
    friend bool operator==(const Cell&, const Cell&) = default;
};
Cell ScreenCell(int column0, int row0);  // outside the screen: {0, 0}
std::string ScreenLine(int row0);        // the characters of one screen row, as CP437 bytes
ScreenPoint CursorOnScreen();            // the BIOS cursor of page 0, 0-based absolute
bool CursorHidden();                     // the cursor shape's start line has bit 5 set

// Host hook: gets the bytes of the program's standard output exactly as written (CP437, CR LF
// line ends), which the screen shows too. Set by the host side after booting; the console's
// initialisation clears it.
using StdOutMirrorFunction = void (*)(std::string_view bytes);
extern StdOutMirrorFunction StdOutMirror;

}  // namespace pc
