#include "kit/console/hot_keys.h"

// No hot keys yet: every local key is ordinary input.
bool HandleSysopKey(KeyCode&) { return false; }
