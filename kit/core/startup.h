// Start-up of every door built on the kit: InitDoor and the command line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/core/call_state.h"

// The door's main program calls it once the units are initialised (InitUnits, kit/units.h).
void InitDoor();
void ParseCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(uint8_t code);
void ReadNodeSwitch(const pc::Text& argument);
void SelectInternalAnsi();

// PCEXPRESS may name a host directory of at most this many characters, the backslash the kit
// adds included; a longer one ends the start with kHostDirTooLongLevel, as a bad argument does,
// since the host files' names would be glued to a cut path.
inline constexpr std::size_t kMaxHostDir = 79;
inline constexpr uint8_t kHostDirTooLongLevel = 1;

// The kit's credit line closing the help screen: 79 characters.
pc::Text KitCreditLine();
