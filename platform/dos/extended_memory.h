// Extended memory (XMS) backed by host memory: the driver answers INT 2Fh AX=4300h with
// AL=80h and gives its entry point for AX=4310h in ES:BX; the entry is a far call
// (pc::CallFar). Functions (AH): 00h version (AX 0300h, BX the revision, DX 0: no HMA),
// 08h free memory (AX the largest block, DX the total, in KiB), 09h allocate DX KiB (DX the
// handle), 0Ah free handle DX, 0Bh move (DS:SI the move structure: 32-bit length, source
// handle, 32-bit source offset, destination handle, 32-bit destination offset; handle 0 is
// conventional memory with the offset as segment:offset), 0Eh handle information. AX 1 on
// success; AX 0 with the error in BL otherwise (80h unknown function, A0h no memory, A1h no
// handle, A2h bad handle, A3h-A6h bad source or destination handle or offset, A7h bad length).
#pragma once

#include <cstdint>

#include "platform/pc/vectors.h"

namespace pc {

constexpr uint32_t kDefaultXmsKilobytes = 4096;

// 0: no XMS driver.
void InstallXms(uint32_t kilobytes);
// INT 2Fh functions 43h: true when the call was the XMS driver's (AH 43h).
bool XmsMultiplex(Registers& regs);

}  // namespace pc
