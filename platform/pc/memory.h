// Real-mode memory: far addresses, the 1 MiB address space and the BIOS data area.
#pragma once

#include <cstdint>

namespace pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool IsNull() const { return segment == 0 && offset == 0; }
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

// The BIOS data area at segment 0040h, as far as the kit and the platform use it.
namespace bda {
constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kComBase = 0x00;        // 4 words: COM1-COM4 base ports, 0 when absent
constexpr uint16_t kLptBase = 0x08;        // 3 words: LPT1-LPT3 base ports, 0 when absent
constexpr uint16_t kEquipment = 0x10;      // bits 9-11: serial ports; 4-5: start video mode
constexpr uint16_t kKeyboardFlags = 0x17;  // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt
constexpr uint16_t kKeyHead = 0x1A;        // offset (in segment 40h) of the next key to read
constexpr uint16_t kKeyTail = 0x1C;        // offset of the next free slot
constexpr uint16_t kKeyBuffer = 0x1E;      // 16 words of type-ahead
constexpr uint16_t kKeyBufferEnd = 0x3E;
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;
constexpr uint16_t kCursorPos = 0x50;       // page 0: column byte, then row byte (0-based)
constexpr uint16_t kCursorShape = 0x60;     // end line byte, then start line byte
constexpr uint16_t kCrtBase = 0x63;         // 3D4h colour, 3B4h mono
constexpr uint16_t kTicks = 0x6C;           // 32-bit tick count since midnight
constexpr uint16_t kMidnight = 0x70;        // set when the count passed midnight
constexpr uint16_t kBreakFlag = 0x71;       // bit 7 set by Ctrl-Break
constexpr uint16_t kRows = 0x84;            // screen rows minus one
constexpr uint16_t kKeyBufferStart = 0x80;  // offsets of the type-ahead buffer's bounds
constexpr uint16_t kKeyBufferLimit = 0x82;
}  // namespace bda

constexpr uint32_t kTicksPerDay = 1573040;

// Memory. Accesses are plain memory operations, not instruction boundaries; they are inline
// because the video buffer and the BIOS data area are read on every character written.
constexpr uint32_t kMemorySize = 1u << 20;
namespace detail {
extern uint8_t memory[kMemorySize];
void ClearMemory();
}
inline uint8_t* MemoryAt(uint32_t linear) {  // the 1 MiB address space, wrapping at 1 MiB
    return &detail::memory[linear & (kMemorySize - 1)];
}
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    return *MemoryAt(Linear(segment, offset));
}
inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    const uint32_t at = Linear(segment, offset);
    return static_cast<uint16_t>(*MemoryAt(at) | *MemoryAt(at + 1) << 8);
}
inline uint32_t PeekDword(uint16_t segment, uint16_t offset) {
    return PeekWord(segment, offset) |
           static_cast<uint32_t>(PeekWord(segment, static_cast<uint16_t>(offset + 2))) << 16;
}
inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    *MemoryAt(Linear(segment, offset)) = value;
}
inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t at = Linear(segment, offset);
    *MemoryAt(at) = static_cast<uint8_t>(value);
    *MemoryAt(at + 1) = static_cast<uint8_t>(value >> 8);
}
inline void PokeDword(uint16_t segment, uint16_t offset, uint32_t value) {
    PokeWord(segment, offset, static_cast<uint16_t>(value));
    PokeWord(segment, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
}

// The BIOS type-ahead holds a key. A read-back, no boundary: host devices ask it too.
bool TypeAheadHoldsAKey();

}  // namespace pc
