// Small shared routines of the kit: ANSI colour texts, numbers, dates and times in the forms
// the macros and the status bar show, padding and centring, the local cursor shape, the Shift
// keys, a file-exists test and the beep. Every text result is cut to 255 characters.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc/colours.h"
#include "platform/dos/text.h"

// ANSI colour digit of PC colour 0 to 7 (black, blue, green, cyan, red, magenta, brown, grey),
// spelled out from the platform's colour map.
inline constexpr std::array<char, 8> kAnsiColorDigitChars = [] {
    std::array<char, 8> digits{};
    for (uint8_t c = 0; c < 8; ++c) digits[c] = static_cast<char>('0' + pc::AnsiColourOfPc(c));
    return digits;
}();
inline constexpr std::string_view kAnsiColorDigits{kAnsiColorDigitChars.data(),
                                                   kAnsiColorDigitChars.size()};

struct FormatState {
    char LastCursorShape = 'U';  // the last shape set other than "N"
};
extern FormatState Format;

void InitFormat();

// ESC "[" then "5;" (blink) or "0;", "1;" for a bright colour, "3" and the colour digit; no "m".
pc::Text ColorToAnsi(uint8_t colour);
// ";4" and the digit when continued, otherwise ESC "[4" and the digit; no "m".
pc::Text BackgroundToAnsi(uint8_t colour, bool continued);

// Decimal, right-aligned in width characters; a longer number is not cut.
pc::Text FormatNumber(int32_t value, uint8_t width);
// The run time's number reading (blanks, sign, decimal or "$" hex); 0 when invalid. Low 16 bits.
int16_t ParseNumber(const pc::Text& text);
pc::Text TwoDigits(uint16_t value);

pc::Text PadRight(const pc::Text& text, uint8_t width, char fill);
pc::Text CenterText(const pc::Text& text, uint8_t width, char fill);
pc::Text LeftChars(const pc::Text& text, uint8_t n);
pc::Text UpperCase(const pc::Text& text);

// "U"/"u": 12-hour with " a.m."/" p.m."; any other letter: 24-hour. Both with seconds.
pc::Text TimeString(char letter);
// "L" long, "M" day-name and ISO date, "U" mm/dd/yy, any other yy-mm-dd (letter in either case).
pc::Text DateString(char letter);

// True when the first 79 characters of name are the path of a file (not a directory or label).
bool FileExists(const pc::Text& name);

// Absolute screen position, 1-based, page 0, whatever the window.
void SetHardwareCursor(uint8_t column, uint8_t row);
// "B" block, "H" half, "U" underline, "N" hidden; other letters are ignored.
void SetCursorShape(char letter);
void HideCursor();
void RestoreCursorShape();

bool ShiftKeyDown();
void Beep();
