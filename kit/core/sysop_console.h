// What the core asks of the sysop's console. The console lies above the core and uses it
// throughout, so the core reaches up only through this table, which the console's units fill
// as they initialise. Until they do (a program made of the core alone) there are no sysop
// keys and no bar to colour.
#pragma once

#include "kit/core/keys.h"

struct SysopConsoleHooks {
    // Offered every key from the local keyboard during a key wait: true when it was a sysop
    // command and has been acted on, and the wait starts afresh.
    bool (*OfferLocalKey)(KeyCode& key) = [](KeyCode&) { return false; };
    // InitDoor found a monochrome display: the bar takes its colours for one.
    void (*AdaptToMonoDisplay)() = [] {};
};
extern SysopConsoleHooks SysopConsole;
