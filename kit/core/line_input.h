// The line editor: one field of text typed or edited in place, in overtype mode, by the caller
// or the sysop. Every change on screen goes through the output channel a character (or one
// cursor-left sequence) at a time, so both sides see the same field and an echo never forms a
// pipe code, colour code or macro.
#pragma once

#include <cstdint>

#include "kit/core/keys.h"
#include "platform/dos/text.h"

struct LineInputState {
    bool InputEscaped = false;  // the last LineInput ended with Esc
    // Where the editor's keys come from: GetKey, unless a test hands the keys in directly
    // (the local function keys are the sysop's hot keys and never reach the editor).
    KeyCode (*ReadKey)() = GetKey;
};
extern LineInputState LineEditor;

void InitLineInput();

// Edits text in a field of MaxLength columns that starts at the cursor; the part of the field
// after the text shows FillChar while editing. Enter keeps the edited text, Esc the old one
// (cut to MaxLength) and sets InputEscaped. The cursor ends at the start of the next line.
void LineInput(pc::Text& text, uint8_t MaxLength, bool ClearFirst, bool UpperCase, char FillChar);
