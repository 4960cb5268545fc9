// Expanded memory (EMS) through INT 67h, backed by host memory: 16 KiB logical pages of a
// handle mapped into the four physical pages of a 64 KiB page frame at D000h. The driver's
// header lives in a block of the arena (named "EMMXXXX0"), and the INT 67h vector points into
// it, so that the device name "EMMXXXX0" is at offset 0Ah of the vector's segment, where DOS
// programs look for it.
//
// Functions (AH): 40h status, 41h page frame (BX), 42h pages (BX free, DX total), 43h allocate
// BX pages (DX the handle), 44h map logical page BX of handle DX into physical page AL (BX
// FFFFh unmaps), 45h free handle DX, 46h version (AL, BCD: 32h is 3.2). AH 0 on success, else
// the standard error codes (80h-8Bh). Mapping copies: the frame holds a copy of each mapped page,
// written back when another is mapped there or the page is unmapped, so that everything a
// program does through the frame ends up in its pages (one logical page in two physical pages
// at once is not kept in step).
#pragma once

#include <cstdint>

namespace pc {

constexpr uint16_t kEmsPageFrame = 0xD000;
constexpr uint32_t kEmsPageBytes = 16 * 1024;

struct EmsSetting {
    uint32_t kilobytes = 0;  // 0: no expanded memory
    uint8_t version = 0x40;  // BCD, as function 46h gives it
};

// Installs the driver on a booted machine (after the DOS arena is built); without memory,
// leaves INT 67h as it is.
void InstallEms(const EmsSetting& setting);

}  // namespace pc
