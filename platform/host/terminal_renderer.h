// The screen as the sysop's terminal shows it: the bytes that bring a terminal from the frame
// it shows to the screen as it is now, sending only the cells that changed, with the 16
// colours and blink as SGR codes and the BIOS cursor's position and visibility. A terminal of
// another size than the screen shows the screen's top left part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/screen.h"
#include "platform/host/terminal_charset.h"

namespace pc {

// What the terminal shows, as far as the renderer knows it.
struct TerminalRenderer {
    TerminalCharset charset = TerminalCharset::Utf8;
    int term_columns = 80, term_rows = 25;    // the host terminal's size
    bool full_redraw = true;                  // the next frame clears the terminal first
    bool drawn = false;                       // a frame has been sent
    int screen_columns = 0, screen_rows = 0;  // the screen the shown cells came from
    bool mono = false;
    int shown_columns = 0, shown_rows = 0;    // the part of it the terminal shows
    std::vector<Cell> shown;                  // row by row, shown_columns per row
    int attr = -1;                            // attribute the terminal draws with; -1 unknown
    int cursor_column = -1, cursor_row = -1;  // the terminal's cursor; -1 unknown
    int cursor_visible = -1;                  // -1 unknown
    int console_cursor_row = -1;              // the screen's cursor row in the last frame
};

void InitRenderer(TerminalRenderer& renderer, TerminalCharset charset, int term_columns,
                  int term_rows);
// A new terminal size: the next frame redraws everything, cropped to it.
void ResizeRenderer(TerminalRenderer& renderer, int term_columns, int term_rows);
// Appends the bytes that make the terminal show this screen (cells row by row) and cursor.
void RenderScreen(TerminalRenderer& renderer, const std::vector<Cell>& cells, int columns, int rows,
                  ScreenPoint cursor, bool cursor_hidden, bool mono, std::string& out);
// The bytes that leave the terminal clean after the program: default colours, cursor shown,
// at the start of the screen cursor's line when nothing was written below it, else on the
// line after the last row in use.
std::string RendererRestoreSequence(const TerminalRenderer& renderer);
// The SGR sequence ("ESC [ ... m") that changes the drawing attribute from `from` (-1:
// unknown) to `to`; empty when nothing changes.
std::string AttributeSgr(int from, uint8_t to, bool mono);

}  // namespace pc
