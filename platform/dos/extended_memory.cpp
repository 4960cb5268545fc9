/*
 * Keeps extended memory blocks as host byte vectors in a fixed table and serves them through
 * registers. XmsMultiplex is where a program finds the driver and gets the address of XmsEntry,
 * which then picks the function by AH and turns the helpers' error codes into AX and BL. They
 * share Xms, which InstallXms replaces whole, so handles from before a new install are no longer
 * good. A block's bytes are not mapped into the machine's address space; Move is how they get in
 * and out.
 */
#include "platform/dos/extended_memory.h"

#include <algorithm>
#include <vector>

namespace pc {
namespace {

constexpr std::size_t kHandles = 32;

namespace xms_error {
constexpr uint8_t kUnknownFunction = 0x80;
constexpr uint8_t kNoMemory = 0xA0;
constexpr uint8_t kNoHandles = 0xA1;
constexpr uint8_t kBadHandle = 0xA2;
constexpr uint8_t kBadSourceHandle = 0xA3;
constexpr uint8_t kBadSourceOffset = 0xA4;
constexpr uint8_t kBadDestinationHandle = 0xA5;
constexpr uint8_t kBadDestinationOffset = 0xA6;
constexpr uint8_t kBadLength = 0xA7;
}  // namespace xms_error

struct Block {
    bool in_use = false;
    std::vector<uint8_t> bytes;
};

struct XmsState {
    bool present = false;
    uint32_t total_kb = 0;
    std::vector<Block> blocks = std::vector<Block>(kHandles);  // handle h is blocks[h - 1]
};
XmsState Xms;

uint32_t FreeKilobytes() {
    uint32_t used = 0;
    for (const Block& b : Xms.blocks) {
        if (b.in_use) used += static_cast<uint32_t>(b.bytes.size() / 1024);
    }
    return Xms.total_kb - used;
}

// Handle 0 yields null here, since it names no block; the move code tests for it before asking.
Block* BlockOf(uint16_t handle) {
    if (handle == 0 || handle > Xms.blocks.size() || !Xms.blocks[handle - 1].in_use) {
        return nullptr;
    }
    return &Xms.blocks[handle - 1];
}

// One end of a move: a block's bytes, or conventional memory at segment:offset (handle 0).
struct MoveEnd {
    uint16_t handle;
    // For handle 0 the high word is the segment and the low word the offset: B8000010h means
    // B800:0010.
    uint32_t offset;
};

// The bytes a move end names, checked: 0 or the error for the end.
uint8_t CheckEnd(const MoveEnd& end, uint32_t length, uint8_t bad_handle, uint8_t bad_offset) {
    if (end.handle == 0) return 0;
    const Block* block = BlockOf(end.handle);
    if (block == nullptr) return bad_handle;
    if (end.offset > block->bytes.size()) return bad_offset;
    // The offset is already known to lie within the block, so the subtraction cannot wrap, as
    // adding offset and length could. In a 1024-byte block, offset 1000 leaves room for 24 bytes.
    if (length > block->bytes.size() - end.offset) return xms_error::kBadLength;
    return 0;
}

uint8_t* ByteAt(const MoveEnd& end, uint32_t i) {
    if (end.handle == 0) {
        return MemoryAt(
            Linear(static_cast<uint16_t>(end.offset >> 16), static_cast<uint16_t>(end.offset)) + i);
    }
    return &BlockOf(end.handle)->bytes[end.offset + i];
}

uint8_t Move(uint16_t segment, uint16_t offset) {
    const uint32_t length = PeekDword(segment, offset);
    const MoveEnd source{PeekWord(segment, static_cast<uint16_t>(offset + 4)),
                         PeekDword(segment, static_cast<uint16_t>(offset + 6))};
    const MoveEnd destination{PeekWord(segment, static_cast<uint16_t>(offset + 10)),
                              PeekDword(segment, static_cast<uint16_t>(offset + 12))};
    if (length % 2 != 0) return xms_error::kBadLength;
    // Both ends are checked before a byte is copied, so a refused move changes nothing.
    if (uint8_t e =
            CheckEnd(source, length, xms_error::kBadSourceHandle, xms_error::kBadSourceOffset)) {
        return e;
    }
    if (uint8_t e = CheckEnd(destination, length, xms_error::kBadDestinationHandle,
                             xms_error::kBadDestinationOffset)) {
        return e;
    }
    // Through a copy, so that overlapping ends move as if at once.
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = *ByteAt(source, i);
    for (uint32_t i = 0; i < length; ++i) *ByteAt(destination, i) = bytes[i];
    return 0;
}

uint8_t Allocate(uint16_t kilobytes, uint16_t* handle) {
    // A request for 0 KiB passes even with nothing free and takes a handle with an empty block.
    if (kilobytes > FreeKilobytes()) return xms_error::kNoMemory;
    auto free = std::find_if(Xms.blocks.begin(), Xms.blocks.end(),
                             [](const Block& b) { return !b.in_use; });
    if (free == Xms.blocks.end()) return xms_error::kNoHandles;
    free->in_use = true;
    free->bytes.assign(std::size_t{kilobytes} * 1024, 0);
    *handle = static_cast<uint16_t>(free - Xms.blocks.begin() + 1);
    return 0;
}

void XmsEntry(Registers& regs) {
    const uint8_t function = regs.ah();
    uint8_t error = 0;
    switch (function) {
        case 0x00:
            regs.ax = 0x0300;
            regs.bx = 0x0300;
            regs.dx = 0;
            // Returns at once, because the common ending would replace the version in AX with 1.
            return;
        case 0x08: {
            // Blocks are separate host vectors, so free memory does not fragment and the largest
            // block equals the total.
            const uint32_t free = FreeKilobytes();
            regs.ax = static_cast<uint16_t>(std::min<uint32_t>(free, 0xFFFF));
            regs.dx = regs.ax;
            if (free == 0) error = xms_error::kNoMemory;
            else regs.set_bl(0);
            break;
        }
        case 0x09: error = Allocate(regs.dx, &regs.dx); break;
        case 0x0A:
            if (Block* block = BlockOf(regs.dx)) *block = Block{};
            else error = xms_error::kBadHandle;
            break;
        case 0x0B: error = Move(regs.ds, regs.si); break;
        case 0x0E:
            // DX is the handle on entry and the size on return, so the block is looked up before
            // DX is written.
            if (const Block* block = BlockOf(regs.dx)) {
                regs.set_bh(0);
                regs.set_bl(
                    static_cast<uint8_t>(std::count_if(Xms.blocks.begin(), Xms.blocks.end(),
                                                       [](const Block& b) { return !b.in_use; })));
                regs.dx = static_cast<uint16_t>(block->bytes.size() / 1024);
            } else {
                error = xms_error::kBadHandle;
            }
            break;
        default: error = xms_error::kUnknownFunction; break;
    }
    // Function 08h keeps its size in AX on success; the other functions that get here report 1.
    if (error != 0) {
        regs.ax = 0;
        regs.set_bl(error);
    } else if (function != 0x08) {
        regs.ax = 1;
    }
}

}  // namespace

void InstallXms(uint32_t kilobytes) {
    Xms = XmsState{};
    Xms.present = kilobytes > 0;
    Xms.total_kb = std::min<uint32_t>(kilobytes, 0xFFFF);
}

bool XmsMultiplex(Registers& regs) {
    if (regs.ah() != 0x43) return false;
    // With no driver the call is still claimed, but the registers stay as they came, so AL is not
    // set to 80h.
    if (!Xms.present) return true;
    if (regs.al() == 0x00) {
        regs.set_al(0x80);
    } else if (regs.al() == 0x10) {
        const FarPtr entry = HandlerAddress(XmsEntry);
        regs.es = entry.segment;
        regs.bx = entry.offset;
    }
    return true;
}

}  // namespace pc
