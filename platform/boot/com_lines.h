// The lines of the COM ports for the program's run: opened from the settings after the machine
// has booted, plugged into their chips, and closed once the program has ended.
#pragma once

#include <string_view>

#include "platform/host/lines.h"
#include "platform/boot/system.h"

namespace pc {

// Plugs a line into COM1..COM8: into its UART, or, while the FOSSIL is installed, into the
// FOSSIL's port, the chip then taken off the board. So with the FOSSIL on, every COM port given
// a line is the FOSSIL's, and the others stay UARTs. Not owned.
void AttachComLine(int number, SerialLine* line);

// Opens each port's line the settings name and plugs it into the port's chip, or the FOSSIL's
// port while the FOSSIL is on (AttachComLine); then waits, at most TAVRIN_LISTEN_WAIT seconds in
// all, for the callers of listening lines and ptys. A pty's name goes to standard error. False when a line cannot be opened (said on standard error,
// opened by the program's name); the lines opened so far are closed again.
bool OpenComLines(const MachineSettings& settings, std::string_view program_name);
// The line plugged into COM1..COM8 by OpenComLines; nullptr when there is none.
HostLine* ComLine(int number);
// Writes out what the program sent (waiting a little for callers that are slow to take it),
// unplugs and closes the lines.
void CloseComLines();

}  // namespace pc
