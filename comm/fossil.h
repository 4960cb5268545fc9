// The driver for a FOSSIL the sysop has loaded: thin calls to INT 14h through one shared
// register block. It fills every PortOps slot but StartTransmit, which stays the stub. The
// FOSSIL keeps the data and does the flow control, so a FOSSIL port holds no rings.
#pragma once

#include <cstdint>

#include "comm/ports.h"
#include "platform/pc/vectors.h"

// Option bits of a FOSSIL port.
constexpr uint16_t kOptFossilSendWaits = 0x2000;     // SendChar waits (01h); else 0Bh
constexpr uint16_t kOptFossilRealOutFree = 0x4000;   // BufferStatus tells the true output room
constexpr uint16_t kOptFossilOneByteSlack = 0x8000;  // one byte used counts as none

// Codes of this driver.
constexpr uint16_t kErrNoFossil = 2950;
constexpr uint16_t kErrFossilNoAnswer = 8900;
constexpr uint16_t kErrFossilSpeed = 8903;
constexpr uint16_t kErrFossilFlow = 8904;
constexpr uint16_t kErrFossilParity = 8907;

// Bytes of the information buffer handed to function 1Bh.
constexpr uint16_t kFossilInfoBuffer = 21;

struct FossilDriverState {
    pc::Registers Regs;  // the one register block every call loads and reads back
};
extern FossilDriverState FossilDriver;

// The driver's start-up: its operations installed into PortOps, StartTransmit the stub.
void InitFossilDriver();
void InstallFossilDriver();
