// The sysop's hot keys, offered every key from the local keyboard during a key wait, and the
// sysop's file prompt.
#pragma once

#include "kit/core/keys.h"

// Puts HandleSysopKey into the core's key wait.
void InitHotKeys();

// True when key was a sysop command and has been acted on: the wait drops it and starts again.
// Only the chat changes key: it then holds the Esc that ended it. Alt-Q, Alt-H and Alt-L end
// the program.
bool HandleSysopKey(KeyCode& key);

// Asks in the status bar for a file name, from the local keyboard only, and shows that file to
// both sides with More prompts. The bar then shows the page it showed before.
void TypeFile();

// One key of the chat echoed to both sides in the colour of the side that typed it.
void EchoChatKey(KeyCode key, bool from_remote);
