// The sysop's two-line status bar at the top of the local screen. It is drawn on the local
// console directly and never reaches the caller. While it is shown the local window is
// lines 3 to the last screen line, so the door's own output stays below it.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct StatusBarState {
    uint8_t BarTextColor = 0;       // labels, and text outside carets
    uint8_t BarHighlightColor = 4;  // text between carets: the values
    uint8_t BarBackColor = 15;      // only the low three bits take effect: light grey
    uint8_t CurrentBarPage = 0;     // the page drawn last, 1 to 9; 0 before the first
    bool BarShown = false;
    bool CaretHighlight = false;  // the caret writer is in the highlight colour; never reset
    bool TallScreen = false;      // 43/50-line mode
    pc::Text AboutDoorLine;       // line 1 of page 9, set by the door
    // Filled by SaveLocalCursor: window-relative and 1-based. The row may go out of the
    // window (0 or below) when the bar moves the window; restoring then leaves the cursor be.
    int saved_column = 1;
    int saved_row = 1;
    uint8_t saved_attribute = 7;
};
extern StatusBarState StatusBar;

constexpr char kBarMarker = '\x04';  // the diamond of the VIP, chat and kill-user boxes

// Resets the bar and gives InitDoor its colours for a monochrome display.
void InitStatusBar();
// 1 to 9 draw that page (showing the bar); 10 removes the bar; any other page does nothing.
void ShowStatusPage(uint8_t page);
// Writes two caret-marked lines into the bar, showing it if it was hidden.
void DrawBarLines(const pc::Text& line1, const pc::Text& line2);
void RemoveStatusBar();
// Writes text at column, row (row 1 or 2, column 1 to 80; elsewhere nothing) in the given
// colours, leaving the cursor, the attribute and the cursor shape as they were.
void BarWriteAt(uint8_t foreground, uint8_t background, uint8_t column, uint8_t row,
                const pc::Text& text);
void SaveLocalCursor();
void RestoreLocalCursor();
// 25 lines <-> 43/50 lines (25 only without an EGA or better); rebuilds the window and the bar.
void ToggleScreenLines();
// The two lines of a page as built for the bar (pages 1 to 9), for drawing and for tests.
void BuildStatusPage(uint8_t page, pc::Text* line1, pc::Text* line2);
// The colours BarWriteAt uses on a monochrome display for the colours asked for.
void MapMonoColors(uint8_t* foreground, uint8_t* background);
