/*
 * Builds and manages the chain of memory control blocks directly in emulated memory, with no
 * second copy of the chain on the host side. InitDosMemory has to run first: it lays down the
 * environment, the program's block and one free block, and sets the PSP that later allocations are
 * charged to. Allocating, resizing and freeing first check the whole chain, then rewrite headers
 * through Split and JoinFreeRuns. Freeing only marks a block; neighbours are joined by a later
 * allocation or resize.
 */
#include "platform/dos/dos_memory.h"

#include <algorithm>
#include <cctype>

#include "platform/dos/dos.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"

namespace pc {
namespace {

using dos_error::kArenaDamaged;
using dos_error::kInvalidBlock;

uint16_t current_psp = 0;

uint8_t TypeOf(uint16_t m) { return PeekByte(m, mcb::kType); }
uint16_t OwnerOf(uint16_t m) { return PeekWord(m, mcb::kOwner); }
uint16_t SizeOf(uint16_t m) { return PeekWord(m, mcb::kSize); }
// A block takes one paragraph for its header and then its size, so an MCB at 0x0700 with size 0x10
// is followed by one at 0x0711. The sum wraps at 16 bits, so use this only on a chain that Walk
// has accepted.
uint16_t Next(uint16_t m) { return static_cast<uint16_t>(m + 1 + SizeOf(m)); }
bool IsFree(uint16_t m) { return OwnerOf(m) == mcb::kFree; }

// Leaves the name bytes as they are; a new header needs SetName as well.
void WriteMcb(uint16_t m, uint8_t type, uint16_t owner, uint16_t size) {
    PokeByte(m, mcb::kType, type);
    PokeWord(m, mcb::kOwner, owner);
    PokeWord(m, mcb::kSize, size);
}

// Writes all eight bytes, so nothing of an earlier name remains; longer names are cut.
void SetName(uint16_t m, std::string_view name) {
    for (uint16_t i = 0; i < 8; ++i) {
        const char c = i < name.size() ? name[i] : '\0';
        PokeByte(m, static_cast<uint16_t>(mcb::kName + i), static_cast<uint8_t>(c));
    }
}

// Every MCB of the chain, or none when it is damaged.
bool Walk(std::vector<uint16_t>* blocks) {
    blocks->clear();
    // Kept in 32 bits so that a wild size cannot wrap round to a segment that looks valid. Each
    // step moves up by at least one paragraph, so the walk ends.
    uint32_t m = kFirstMcb;
    for (;;) {
        const uint8_t type = TypeOf(static_cast<uint16_t>(m));
        if (type != mcb::kMiddle && type != mcb::kLast) return false;
        blocks->push_back(static_cast<uint16_t>(m));
        const uint32_t next = m + 1 + SizeOf(static_cast<uint16_t>(m));
        if (type == mcb::kLast) return next == kArenaEnd;
        if (next >= kArenaEnd) return false;
        m = next;
    }
}

// Joins each run of free blocks into its first, as DOS does while it looks for room.
void JoinFreeRuns(uint16_t m) {
    // The absorbed header becomes usable space: free blocks of 0x10 and 0x20 join into one of
    // 0x31. Taking the type of the second block keeps the end mark when that one was last. Nothing
    // happens when m itself is in use.
    while (TypeOf(m) == mcb::kMiddle && IsFree(m) && IsFree(Next(m))) {
        const uint16_t next = Next(m);
        WriteMcb(m, TypeOf(next), mcb::kFree, static_cast<uint16_t>(SizeOf(m) + 1 + SizeOf(next)));
    }
}

// Cuts a block to size paragraphs; the rest becomes a free block after it.
void Split(uint16_t m, uint16_t size) {
    // size must not exceed the block's size, or the difference wraps.
    const uint16_t rest = static_cast<uint16_t>(SizeOf(m) - size);
    if (rest == 0) return;
    const uint16_t tail = static_cast<uint16_t>(m + 1 + size);
    // The tail takes over the old type before m becomes a middle block, so the end mark moves
    // along. Cutting 0x20 to 0x10 leaves 0x10 paragraphs: one for the new header and 0x0F of free
    // space. A rest of one paragraph makes a free block of size 0.
    WriteMcb(tail, TypeOf(m), mcb::kFree, static_cast<uint16_t>(rest - 1));
    SetName(tail, {});
    WriteMcb(m, mcb::kMiddle, OwnerOf(m), size);
}

// The MCB of a block's segment, if it is one of the chain's. error is 7 or 9 otherwise.
uint16_t FindBlock(uint16_t segment, uint16_t* error) {
    std::vector<uint16_t> blocks;
    if (!Walk(&blocks)) {
        *error = kArenaDamaged;
        return 0;
    }
    // Only an exact block start matches. Segment 0 wraps to 0xFFFF, which lies above the arena and
    // so is refused as well.
    const uint16_t m = static_cast<uint16_t>(segment - 1);
    if (std::find(blocks.begin(), blocks.end(), m) == blocks.end()) {
        *error = kInvalidBlock;
        return 0;
    }
    *error = 0;
    return m;
}

// First fit from the bottom for programs; last fit, taken from the block's top, for drivers,
// which then stay out of the way of what programs allocate.
Allocation Allocate(uint16_t paragraphs, uint16_t owner, bool from_top) {
    std::vector<uint16_t> blocks;
    // Joining follows sizes without checking them, so the chain has to be proved intact first.
    if (!Walk(&blocks)) return Allocation{kArenaDamaged, 0, 0};
    for (uint16_t m = kFirstMcb;; m = Next(m)) {
        JoinFreeRuns(m);
        if (TypeOf(m) == mcb::kLast) break;
    }
    // The first list may name headers that joining has swallowed, so it is built again.
    Walk(&blocks);
    uint16_t chosen = 0;
    uint16_t largest = 0;
    for (uint16_t m : blocks) {
        if (!IsFree(m)) continue;
        largest = std::max(largest, SizeOf(m));
        // 0 can stand for "none yet" because the chain starts at kFirstMcb. From the top, each
        // later fit replaces the earlier one. A request for 0xFFFF paragraphs cannot fit and so
        // serves to ask for the largest free size.
        if (SizeOf(m) >= paragraphs && (chosen == 0 || from_top)) chosen = m;
    }
    if (chosen == 0) return Allocation{dos_error::kNotEnoughMemory, 0, largest};
    uint16_t m = chosen;
    if (from_top && SizeOf(m) > paragraphs) {
        // Leaves room for the new block's header: taking 0x20 from 0x100 cuts the lower part to
        // 0xDF, and the upper part is exactly 0x20.
        Split(m, static_cast<uint16_t>(SizeOf(m) - paragraphs - 1));
        m = Next(m);
    } else {
        Split(m, paragraphs);
    }
    // Claimed only after the split, which leaves the owner of the block it cuts unchanged.
    PokeWord(m, mcb::kOwner, owner);
    SetName(m, {});
    return Allocation{0, static_cast<uint16_t>(m + 1), 0};
}

std::string ProgramBlockName(std::string_view program_path) {
    std::string_view base = program_path.substr(program_path.find_last_of("\\/:") + 1);
    base = base.substr(0, std::min(base.find('.'), std::size_t{8}));
    std::string name;
    for (char c : base) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The environment block's bytes: each string ended by a zero, a zero, the word 1 and the
// program's name.
std::string EnvironmentBlock(const std::vector<std::string>& environment,
                             std::string_view program_path) {
    std::string block;
    const std::size_t trailer = 1 + 2 + program_path.size() + 1;
    for (const std::string& entry : environment) {
        // The closing bytes and the program's name are counted in advance, so they always have
        // their place after the strings. A string that is too long is passed over, and shorter
        // ones after it may still go in.
        if (block.size() + entry.size() + 1 + trailer > kMaxEnvironmentBytes) continue;
        block += entry;
        block += '\0';
    }
    block += '\0';
    block += '\x01';
    block += '\0';
    block += program_path;
    block += '\0';
    return block;
}

void WritePsp(uint16_t segment, uint16_t environment, const std::vector<std::string>& arguments) {
    PokeByte(segment, 0x00, 0xCD);  // INT 20h, the old way out
    PokeByte(segment, 0x01, 0x20);
    PokeWord(segment, psp::kMemoryTop, static_cast<uint16_t>(segment + kProgramParagraphs));
    PokeWord(segment, psp::kParent, segment);  // the first program is its own parent
    // The handle table as DOS starts it: entries of the system file table, CON (1) in 0-2,
    // AUX (0) in 3, PRN (2) in 4, the rest closed. The DOS layer's handles live here.
    const uint8_t handles[5] = {0x01, 0x01, 0x01, 0x00, 0x02};
    for (uint16_t i = 0; i < kHandleTableSize; ++i) {
        PokeByte(segment, static_cast<uint16_t>(psp::kHandles + i), i < 5 ? handles[i] : 0xFF);
    }
    PokeWord(segment, psp::kEnvironment, environment);
    PokeWord(segment, psp::kHandleCount, kHandleTableSize);
    PokeWord(segment, psp::kHandleTable, psp::kHandles);
    PokeWord(segment, psp::kHandleTable + 2, segment);
    PokeByte(segment, 0x50, 0xCD);  // INT 21h, RETF: the far call into DOS
    PokeByte(segment, 0x51, 0x21);
    PokeByte(segment, 0x52, 0xCB);
    // The loop starts at 1 because byte 0 of each block is the drive.
    for (uint16_t fcb : {uint16_t{0x5C}, uint16_t{0x6C}}) {  // two unopened FCBs, no names
        for (uint16_t i = 1; i <= 11; ++i) PokeByte(segment, static_cast<uint16_t>(fcb + i), ' ');
    }
    std::string tail;
    for (const std::string& argument : arguments) tail += ' ' + argument;
    // With the length at 0x80 and 126 characters from 0x81 on, the CR lands at 0xFF, the last byte
    // of the PSP.
    tail.resize(std::min<std::size_t>(tail.size(), 126));
    PokeByte(segment, psp::kCommandTail, static_cast<uint8_t>(tail.size()));
    for (std::size_t i = 0; i < tail.size(); ++i) {
        PokeByte(segment, static_cast<uint16_t>(psp::kCommandTail + 1 + i),
                 static_cast<uint8_t>(tail[i]));
    }
    PokeByte(segment, static_cast<uint16_t>(psp::kCommandTail + 1 + tail.size()), '\r');
}

}  // namespace

void InitDosMemory(const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments, std::string_view program_path) {
    const std::string env = EnvironmentBlock(environment, program_path);
    // Rounds up to whole paragraphs. An environment of 33 bytes takes 3, which puts the PSP's MCB
    // at 0x0704, the PSP at 0x0705 and the free block's MCB at 0x1705 with size 0x88FA.
    const auto env_paragraphs = static_cast<uint16_t>((env.size() + 15) / 16);
    const uint16_t env_mcb = kFirstMcb;
    const auto psp_mcb = static_cast<uint16_t>(env_mcb + 1 + env_paragraphs);
    const auto free_mcb = static_cast<uint16_t>(psp_mcb + 1 + kProgramParagraphs);
    current_psp = static_cast<uint16_t>(psp_mcb + 1);

    WriteMcb(env_mcb, mcb::kMiddle, current_psp, env_paragraphs);
    SetName(env_mcb, {});
    for (std::size_t i = 0; i < env.size(); ++i) {
        PokeByte(static_cast<uint16_t>(env_mcb + 1), static_cast<uint16_t>(i),
                 static_cast<uint8_t>(env[i]));
    }
    WriteMcb(psp_mcb, mcb::kMiddle, current_psp, kProgramParagraphs);
    SetName(psp_mcb, ProgramBlockName(program_path));
    WritePsp(current_psp, static_cast<uint16_t>(env_mcb + 1), arguments);
    WriteMcb(free_mcb, mcb::kLast, mcb::kFree, static_cast<uint16_t>(kArenaEnd - free_mcb - 1));
    SetName(free_mcb, {});
}

uint16_t CurrentPsp() { return current_psp; }

Allocation DosAllocate(uint16_t paragraphs) {
    InstructionBoundary();
    return Allocate(paragraphs, current_psp, false);
}

// Only the owner changes. Freeing a block that is already free succeeds too, as long as its header
// is still in the chain.
uint16_t DosFree(uint16_t segment) {
    InstructionBoundary();
    uint16_t error = 0;
    const uint16_t m = FindBlock(segment, &error);
    if (error == 0) PokeWord(m, mcb::kOwner, mcb::kFree);
    return error;
}

// Works in place, so the segment never changes. Growing a block of 0x10 to 0x18 over a free one of
// 0x20 first merges both into 0x31, then cuts off a free block of 0x18.
Allocation DosResize(uint16_t segment, uint16_t paragraphs) {
    InstructionBoundary();
    uint16_t error = 0;
    const uint16_t m = FindBlock(segment, &error);
    if (error != 0) return Allocation{error, 0, 0};
    if (paragraphs > SizeOf(m)) {
        // Growing takes the free blocks that follow, as far as they reach.
        uint32_t available = SizeOf(m);
        for (uint16_t next = m; TypeOf(next) == mcb::kMiddle && IsFree(Next(next));) {
            next = Next(next);
            // Each block taken over yields its header paragraph too.
            available += 1u + SizeOf(next);
        }
        available = std::min<uint32_t>(available, 0xFFFF);
        // Decided before any header is touched, so a refused resize leaves the chain as it was.
        if (available < paragraphs) {
            return Allocation{dos_error::kNotEnoughMemory, 0, static_cast<uint16_t>(available)};
        }
        while (TypeOf(m) == mcb::kMiddle && IsFree(Next(m)) && SizeOf(m) < paragraphs) {
            const uint16_t next = Next(m);
            WriteMcb(m, TypeOf(next), OwnerOf(m),
                     static_cast<uint16_t>(SizeOf(m) + 1 + SizeOf(next)));
        }
    }
    Split(m, paragraphs);
    if (TypeOf(m) == mcb::kMiddle) JoinFreeRuns(Next(m));  // what was cut off, with its neighbours
    return Allocation{0, segment, 0};
}

uint16_t AllocateDriverSegment(uint16_t paragraphs, std::string_view name) {
    InstructionBoundary();
    const Allocation a = Allocate(paragraphs, mcb::kDos, true);
    if (!a.ok()) return 0;
    // Allocate clears the name, so it is set afterwards, in the MCB just below the segment.
    SetName(static_cast<uint16_t>(a.segment - 1), name.substr(0, 8));
    return a.segment;
}

// Changes nothing and joins nothing. When the chain is broken, the blocks found before the break
// are still returned, so check intact first.
std::vector<MemoryBlock> WalkMemoryChain(bool* intact) {
    std::vector<uint16_t> blocks;
    *intact = Walk(&blocks);
    std::vector<MemoryBlock> chain;
    for (uint16_t m : blocks) {
        MemoryBlock block{m, TypeOf(m), OwnerOf(m), SizeOf(m), {}};
        for (uint16_t i = 0; i < 8; ++i) {
            const char c = static_cast<char>(PeekByte(m, static_cast<uint16_t>(mcb::kName + i)));
            if (c == '\0') break;
            block.name += c;
        }
        chain.push_back(block);
    }
    return chain;
}

}  // namespace pc
