// The sysop's hot keys, offered every key from the local keyboard during a key wait.
#pragma once

#include "kit/core/keys.h"

// True when key was a sysop command and has been acted on: the wait drops it and starts again.
bool HandleSysopKey(KeyCode& key);
