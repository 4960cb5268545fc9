// The DOS memory arena in conventional memory: a chain of memory control blocks from
// kFirstMcb to 640 KiB, holding the program's environment block, its PSP and what drivers
// and the program allocate. Blocks are handed out and taken back as DOS does it (INT 21h
// 48h, 49h, 4Ah), so that a driver can give a program far pointers into emulated memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// A memory control block: the paragraph before each block. Type 'M', or 'Z' for the last;
// owner 0 is a free block, 8 DOS itself, otherwise the PSP of the owning program.
namespace mcb {
constexpr uint16_t kType = 0x00;
constexpr uint16_t kOwner = 0x01;
constexpr uint16_t kSize = 0x03;  // in paragraphs, the MCB itself not counted
constexpr uint16_t kName = 0x08;  // eight characters, zero-padded when shorter
constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint16_t kFree = 0x0000;
constexpr uint16_t kDos = 0x0008;
}  // namespace mcb

constexpr uint16_t kFirstMcb = 0x0700;
constexpr uint16_t kArenaEnd = 0xA000;  // 640 KiB: the paragraph past the last block
// The program's own block: its PSP, then room that stands for its code and data, which live
// on the host. The rest of conventional memory is free for drivers and the program.
constexpr uint16_t kProgramParagraphs = 0x1000;
// DOS keeps an environment block under 32 KiB; strings that do not fit are left out of it
// (EnvironmentStrings still has them all).
constexpr uint16_t kMaxEnvironmentBytes = 0x8000;

// Where the PSP keeps what programs read from it.
namespace psp {
constexpr uint16_t kMemoryTop = 0x02;    // the paragraph past the program's block
constexpr uint16_t kParent = 0x16;       // the parent's PSP
constexpr uint16_t kHandles = 0x18;      // 20 bytes of handle table (see dos_memory.cpp)
constexpr uint16_t kEnvironment = 0x2C;  // segment of the environment block
constexpr uint16_t kHandleCount = 0x32;  // word
constexpr uint16_t kHandleTable = 0x34;  // far pointer to the handle table
constexpr uint16_t kCommandTail = 0x80;  // length byte, the text, then CR
}  // namespace psp

// Builds the chain of a fresh machine: the environment block (the strings, an empty one,
// then the word 1 and the program's full name), the program's block with its PSP, and one
// free block up to 640 KiB.
void InitDosMemory(const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments, std::string_view program_path);

uint16_t CurrentPsp();

// The calls of INT 21h, as DOS answers them. Segments are those of the blocks' first
// paragraphs (the MCB is the paragraph before). On a failure to allocate or to grow,
// largest is the largest size that could be had (for a resize: of that block).
struct Allocation {
    uint16_t error = 0;    // 0, or 7 (chain damaged), 8 (not enough memory), 9 (bad block)
    uint16_t segment = 0;  // the block allocated
    uint16_t largest = 0;  // on error 8
    bool ok() const { return error == 0; }
};
Allocation DosAllocate(uint16_t paragraphs);  // 48h, first fit, owned by CurrentPsp()
uint16_t DosFree(uint16_t segment);           // 49h
Allocation DosResize(uint16_t segment, uint16_t paragraphs);  // 4Ah

// A block for a driver's own code and data: owned by DOS, named, and kept out of the
// program's way. Its interrupt handlers can be placed in it (PlaceHandler), so that a
// vector points into it and a signature the driver writes beside the entry point is found
// there. 0 when there is no room.
uint16_t AllocateDriverSegment(uint16_t paragraphs, std::string_view name);

// The chain as it stands, for checks: every block from kFirstMcb on. intact is false when
// the walk met a block that is neither 'M' nor 'Z', or ran past 640 KiB or short of it.
struct MemoryBlock {
    uint16_t mcb = 0;
    uint8_t type = 0;
    uint16_t owner = 0;
    uint16_t size = 0;
    std::string name;
    uint16_t segment() const { return static_cast<uint16_t>(mcb + 1); }
    friend bool operator==(const MemoryBlock&, const MemoryBlock&) = default;
};
std::vector<MemoryBlock> WalkMemoryChain(bool* intact);

}  // namespace pc
