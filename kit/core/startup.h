// Start-up of every door built on the kit: InitDoor and the command line.
#pragma once

#include <cstdint>

#include "kit/core/call_state.h"

// The door's main program calls it once the units are initialised (InitUnits, kit/units.h).
void InitDoor();
void ParseCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(uint8_t code);
void ReadNodeSwitch(const pc::Text& argument);
void SelectInternalAnsi();

// The kit's credit line closing the help screen: 79 characters.
pc::Text KitCreditLine();
