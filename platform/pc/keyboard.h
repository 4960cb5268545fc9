// The keyboard as the host side and tests feed it: the BIOS type-ahead buffer and Ctrl-Break.
// PushKey and RaiseCtrlBreak are not instruction boundaries: the host side calls them while
// the machine pumps it.
#pragma once

#include <cstdint>

namespace pc {

// The type-ahead buffer, filled by the host's key decoder and by tests: a BIOS key word
// (scan code high, character low) with the Shift/Ctrl/Alt flags the key was pressed with.
// The flags reach 0040:0017 bits 0-3 when the key is read, so that a program testing Shift
// after the key sees it held, as on a PC. False when the buffer is full (15 keys).
bool PushKey(uint16_t bios_key, uint8_t shift_flags = 0);
// Ctrl-Break at the local keyboard, as the BIOS takes it: 0040:0071 bit 7 set, type-ahead
// emptied, a 0000h key stored. The console notices it at its next write or key read.
void RaiseCtrlBreak();
bool CtrlBreakPending();
// True once since a program last looked into an empty type-ahead (a key test, or a read that
// has to wait): the program is ready for its next key. The host's key feed asks it.
bool TakeKeyWanted();
// Drops every key typed ahead: the buffer's tail moved into its head, as programs of the era
// did it. Not an instruction boundary, so that no key's interrupt comes between the two.
void EmptyTypeAhead();

}  // namespace pc
