// Machine services for the platform's own start-up, not for the kit.
#pragma once

namespace pc {

// Clears memory, the I/O bus, the vector table (every vector an IRET) and the host devices.
void ResetMachineState();

}  // namespace pc
