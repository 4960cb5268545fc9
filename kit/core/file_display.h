// Screen files: the .ANS or .ASC variant chosen for the caller, shown character by character
// through the output channel, with an optional More prompt after every screenful.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct FileDisplayState {
    bool Pause = false;     // the More prompt of the current display
    uint8_t LineCount = 0;  // lines since the last prompt; wraps from 255 to 0
};
extern FileDisplayState FileDisplay;

// Shows name itself if it exists, else name.ANS (callers with ANSI) or name.ASC; nothing when
// none exists.
void DisplayFile(const pc::Text& name, bool pause);
// Shows one file, with the pause flag of the DisplayFile call.
void ShowFile(const pc::Text& name);
