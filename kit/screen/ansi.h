// The internal ANSI emulator: drives the local screen with the same bytes the caller gets.
// Printable characters go to the console; cursor moves, erasing, colours and cursor save and
// restore are interpreted; a sequence it cannot use is written out as the characters after its
// ESC. Its state lasts across calls, so a sequence split over several texts still works.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"

enum class AnsiState : uint8_t {
    Plain = 0,      // ordinary text
    Escape = 1,     // after ESC
    Bracket = 2,    // after ESC "["
    Semicolon = 3,  // after ";"
    Digits = 4,     // inside a number
};

inline constexpr uint8_t kAnsiRawSize = 10;  // characters of a sequence kept after its ESC
inline constexpr uint8_t kAnsiMaxParams = 5;
inline constexpr uint8_t kAnsiParamDigits = 5;  // further digits of a parameter are dropped

struct AnsiParamText {
    char digits[kAnsiParamDigits] = {};
    uint8_t length = 0;
};

struct AnsiEmulatorState {
    AnsiState State = AnsiState::Plain;
    char RawBuffer[kAnsiRawSize] = {};  // the sequence after its ESC, as far as it fits
    uint8_t RawCount = 0;
    AnsiParamText ParamText[kAnsiMaxParams];
    int16_t ParamValue[kAnsiMaxParams] = {};  // computed when a sequence is executed
    bool Defaulted[kAnsiMaxParams] = {};      // missing or not a number
    uint8_t ParamCount = 1;                   // 1 plus the number of ";" read
    bool ReverseOn = false;
    bool BoldOn = false;
    bool BlinkOn = false;
    uint8_t SavedColumn = 1;
    uint8_t SavedRow = 1;
    // The erase area; fixed whatever the window or the screen mode.
    uint16_t ScreenWidth = 80;
    uint16_t ScreenHeight = 25;
};
extern AnsiEmulatorState AnsiEmulator;

// Everything to its start values (the unit's initialisation).
void InitAnsiEmulator();
// The state machine only: raw buffer, parameters, count and state.
void ResetAnsiEmulator();

void EmulateChar(char ch);
void EmulateText(std::string_view text);
void EmulateText(const pc::Text& text);
inline void EmulateText(const char* text) { EmulateText(std::string_view(text)); }
inline void EmulateText(const std::string& text) { EmulateText(std::string_view(text)); }
