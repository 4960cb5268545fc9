// The sysop's two-line status bar at the top of the local screen. It is drawn on the local
// console directly and never reaches the caller.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct StatusBarState {
    uint8_t BarTextColor = 0;
    uint8_t BarHighlightColor = 4;
    uint8_t BarBackColor = 15;
    uint8_t CurrentBarPage = 0;
    bool BarShown = false;
    bool CaretHighlight = false;
    bool TallScreen = false;
    pc::Text AboutDoorLine;
    // Filled by SaveLocalCursor: window-relative, 1-based.
    uint8_t saved_column = 1;
    uint8_t saved_row = 1;
    uint8_t saved_attribute = 7;
};
extern StatusBarState StatusBar;

void InitStatusBar();
void ShowStatusPage(uint8_t page);
void DrawBarLines(const pc::Text& line1, const pc::Text& line2);
void RemoveStatusBar();
void BarWriteAt(uint8_t foreground, uint8_t background, uint8_t column, uint8_t row,
                const pc::Text& text);
void SaveLocalCursor();
void RestoreLocalCursor();
void ToggleScreenLines();
// The two lines of a page as built for the bar (pages 1 to 9), for drawing and for tests.
void BuildStatusPage(uint8_t page, pc::Text* line1, pc::Text* line2);
