// The kit's units started in their fixed order: the one place that knows every floor of the
// kit, as a program's list of the units it uses would.
#pragma once

// Runs the initialisation of each unit in the kit's order; the door's main program calls it
// first, then InitDoor. The console's units lend the core their hooks here (sysop_console.h),
// so a test that starts with it gets them as the door does.
void InitUnits();
