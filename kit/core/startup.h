// Start-up of every door built on the kit: the units' initialisations in their fixed order,
// InitDoor and the command line.
#pragma once

#include <cstdint>

#include "kit/core/call_state.h"

// Runs the initialisation of each unit in the kit's order; the door's main program calls it
// first, then InitDoor.
void InitUnits();

void InitDoor();
void ParseCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(uint8_t code);
void ReadNodeSwitch(const pc::Text& argument);
void SelectInternalAnsi();

// The kit's credit line closing the help screen: 79 characters.
pc::Text KitCreditLine();
