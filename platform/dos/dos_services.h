// INT 21h as a DOS program calls it, for the functions the kit needs through registers: the
// handle calls, memory, the PSP, the list of lists, filename parsing, EXEC and its return
// code. Each is the native call of platform/dos/dos.h, dos_memory.h or dos_exec.h behind it;
// errors come back with the carry set and the DOS error code in AX.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {

// The list of lists DOS's function 52h gives (ES:BX): the first MCB's segment in the word
// before it, the block device count at 20h, LASTDRIVE at 21h and the NUL device's header at
// 22h. It lives in DOS's own data, below the arena.
constexpr FarPtr kListOfLists{0x0060, 0x0010};
namespace list_of_lists {
constexpr int16_t kFirstMcb = -2;
constexpr uint16_t kBlockDevices = 0x20;
constexpr uint16_t kLastDrive = 0x21;
constexpr uint16_t kNulDevice = 0x22;
}  // namespace list_of_lists
// A fresh machine's DOS data: the list of lists, the disk transfer area at PSP:0080h, no search.
void InitDosServices(uint8_t drives);

// The disk transfer area that find first and next (4Eh, 4Fh) fill: the search's state in its
// first 21 bytes (ours: drive, pattern, attributes, a search number at 0Dh), then the entry:
// attributes at 15h, time at 16h, date at 18h, size at 1Ah, name (ASCIZ, 13 bytes) at 1Eh.
namespace dta {
constexpr uint16_t kSearch = 0x0D;
constexpr uint16_t kAttributes = 0x15;
constexpr uint16_t kTime = 0x16;
constexpr uint16_t kDate = 0x18;
constexpr uint16_t kSize = 0x1A;
constexpr uint16_t kName = 0x1E;
}  // namespace dta

// Function 29h: parses a file name at text into the file control block at fcb (drive byte,
// eight name bytes, three extension bytes), as DOS does. Flags (AL): bit 0 skips leading
// separators, bits 1-3 leave the drive, name or extension of the FCB when the text gives none.
// Returns AL: 0, 1 when the name holds wildcards, FFh for a drive that does not exist; *end
// is the offset just past what was parsed (SI).
uint8_t DosParseFilename(FarPtr text, FarPtr fcb, uint8_t flags, uint16_t* end);

// The INT 21h handler; InitDos installs it.
void DosServices(Registers& regs);

}  // namespace pc
