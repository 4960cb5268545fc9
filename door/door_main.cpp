#include "door/door.h"
#include "kit/core/call_state.h"
#include "kit/core/startup.h"
#include "platform/runtime.h"

void DoorMain() {
    InitUnits();
    InitDoor();
    // The menu and the forms are drawn with colour and cursor sequences: the door always
    // speaks ANSI, whatever the caller's drop record says.
    Call.AnsiOn = true;
    if (!Call.DropLoaded) {
        ShowStartScreen();
        pc::Halt(0);
    }
    RunMainMenu();
}
