// Text macros: "@NAME@" in a text becomes a value of the call, the board or the clock, such
// as "@USERNAME@" or "@TIMELEFT@"; names in either case. A name the kit does not know ends the
// expansion of that text, so "@" used as a plain character is safe.
#pragma once

#include "platform/dos/text.h"

// Replaces the macros of text in place. "@CLS@" clears both screens at once, "@CONFNAME@"
// reads the conference file and the two call counts read BBS.DAT, each time they are met.
void ExpandMacros(pc::Text& text);
