// The kit's exit procedure: the host's records written back, a trapped run-time error
// reported in the kit's words, the port closed and the screen restored. A record the disk
// does not take is a run-time error that ends it there; the call log's last line is written
// by the exit procedure that follows it, however it ended.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

void DoorExitProc();
void PrintErrorLine(uint8_t error_number);
// The error line without its address: category and description, as PrintErrorLine shows them.
pc::Text ErrorDescription(uint8_t error_number);
