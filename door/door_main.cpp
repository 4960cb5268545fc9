#include "door/door.h"
#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/runtime.h"

void DoorMain() {
    InitUnits();
    InitDoor();
    // The menu and the forms are drawn with colour and cursor sequences: the door always
    // speaks ANSI, whatever the caller's drop record says.
    Call.AnsiOn = true;
    if (!Call.DropLoaded) {
        NoteEndReason("no drop record: the start screen was shown");
        ShowStartScreen();
        pc::Halt(0);
    }
    RunMainMenu();
}
