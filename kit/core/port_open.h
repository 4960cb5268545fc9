// Opening the caller's port at start-up, and the report when that fails.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

// Called by InitDoor for a call that is not local: returns with the port open, or ends the
// program through FatalPortError.
void OpenDoorPort();
[[noreturn]] void FatalPortError(uint8_t code, const pc::Text& message);
