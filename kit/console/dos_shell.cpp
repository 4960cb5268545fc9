#include "kit/console/dos_shell.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "comm/ports.h"
#include "kit/console/program_search.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/runtime.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

using pc::FarPtr;
using pc::Registers;
using pc::Text;

namespace {

namespace rs = resident;
namespace sc = swap_control;
namespace bd = block_descriptor;

constexpr uint16_t kClosedFile = 0xFFFF;
constexpr uint16_t kNotRedirected = 0xFFFF;
constexpr uint8_t kClosedEntry = 0xFF;
constexpr uint16_t kEmsPageParagraphs = 0x400;  // 16 KiB
constexpr uint32_t kEmsPageBytes = kEmsPageParagraphs * 16u;
constexpr uint32_t kFilePieceBytes = 0x800 * 16u;  // 32 KiB
constexpr uint16_t kXmsKilobyteParagraphs = 0x40;
constexpr uint8_t kDuplicateEntries = 6;  // handle table entries 5 to 10
constexpr uint16_t kDosEnvironmentLimit = 0x8000;

// The vectors a child must find as they were when the program started; while the child runs
// the door's own values are kept here.
constexpr std::array<uint8_t, 18> kStartupVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24,
                                                     0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                                                     0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr uint8_t kMathVector = 0x75;
std::array<FarPtr, kStartupVectors.size() + 1> startup_vectors{};

// The door's side of the swap: what PrepareSwap obtained, before it goes into the resident
// area, and the PSP bytes the resident area covers.
struct SwapSpace {
    FarPtr xms_entry;
    uint16_t first_extra_mcb = 0;
    uint16_t own_mcb = 0;
    uint16_t environment_mcb = 0;
    uint16_t kept_mcb = 0;
    uint16_t ems_frame = 0;
    uint16_t handle = kClosedFile;
    uint16_t extra_blocks = 0;
    uint8_t method = 0;
    Text file_name;
    uint32_t paragraphs = 0;  // of the image
};
SwapSpace Swap;
std::array<uint8_t, rs::kSavedBytes> saved_psp{};

Registers Dos(Registers regs) {
    pc::Intr(0x21, regs);
    return regs;
}

uint16_t DoorPsp() {
    Registers regs;
    regs.ax = 0x6200;
    return Dos(regs).bx;
}

// The arena as DOS programs read it: the MCB before each block.
uint8_t TypeOf(uint16_t m) { return pc::PeekByte(m, pc::mcb::kType); }
uint16_t OwnerOf(uint16_t m) { return pc::PeekWord(m, pc::mcb::kOwner); }
uint16_t SizeOf(uint16_t m) { return pc::PeekWord(m, pc::mcb::kSize); }
uint16_t NextMcb(uint16_t m) { return static_cast<uint16_t>(m + 1 + SizeOf(m)); }
bool IsChainType(uint8_t type) { return type == pc::mcb::kMiddle || type == pc::mcb::kLast; }

uint32_t LinearOf(uint16_t segment, uint16_t offset) { return pc::Linear(segment, offset); }
FarPtr FarOf(uint32_t linear) {
    return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}
void MoveMemory(uint32_t to, uint32_t from, uint32_t bytes) {
    std::memmove(pc::MemoryAt(to), pc::MemoryAt(from), bytes);
}

// Which blocks of the chain are the door's extra blocks, read from a SwapControl in memory.
struct Owners {
    uint16_t psp, own_mcb, kept_mcb;
    bool Extra(uint16_t m) const { return OwnerOf(m) == psp && m != own_mcb && m != kept_mcb; }
};

// The first extra block from m on, or 0.
uint16_t FindExtraBlock(uint16_t m, const Owners& owners) {
    for (; IsChainType(TypeOf(m)); m = NextMcb(m)) {
        if (owners.Extra(m)) return m;
        if (TypeOf(m) == pc::mcb::kLast) break;
    }
    return 0;
}

void WriteDescriptor(uint16_t segment, uint16_t at, uint16_t m, uint16_t size, uint16_t offset,
                     uint16_t paragraphs, uint16_t following) {
    pc::PokeWord(segment, at + bd::kMcb, m);
    pc::PokeWord(segment, at + bd::kSize, size);
    pc::PokeWord(segment, at + bd::kOffset, offset);
    pc::PokeWord(segment, at + bd::kParagraphs, paragraphs);
    pc::PokeWord(segment, at + bd::kFollowing, following);
    for (uint16_t i = 10; i < bd::kBytes; ++i) pc::PokeByte(segment, at + i, 0);
}

// One transfer between conventional memory and the swap space, written out and read back in
// the same order through the same code: the image's position is the channel's. Its state
// lives in the resident area (the XMS move structure) and on the resident stack.
class SwapChannel {
public:
    enum class Direction { Out, In };
    SwapChannel(uint16_t psp, Direction direction) : psp_(psp), direction_(direction) {}

    bool Transfer(uint32_t linear, uint32_t bytes) {
        switch (Method()) {
            case swap_method::kEms: return TransferEms(linear, bytes);
            case swap_method::kXms: return TransferXms(linear, bytes);
            case swap_method::kFile: return TransferFile(linear, bytes);
            default: return false;
        }
    }

private:
    uint8_t Method() const { return pc::PeekByte(psp_, rs::kSwapControl + sc::kMethod); }
    uint16_t Handle() const { return pc::PeekWord(psp_, rs::kSwapControl + sc::kHandle); }

    bool TransferFile(uint32_t linear, uint32_t bytes) {
        while (bytes > 0) {
            const uint32_t piece = std::min(bytes, kFilePieceBytes);
            const pc::DosResult r = direction_ == Direction::Out
                                        ? pc::DosWrite(Handle(), pc::MemoryAt(linear), piece)
                                        : pc::DosRead(Handle(), pc::MemoryAt(linear), piece);
            if (!r.ok() || r.value != piece) return false;
            linear += piece;
            bytes -= piece;
        }
        return true;
    }

    // Through physical page 0; the next logical page is mapped once a page is used up, the
    // first before anything moves.
    bool TransferEms(uint32_t linear, uint32_t bytes) {
        const uint16_t frame = pc::PeekWord(psp_, rs::kSwapControl + sc::kEmsFrame);
        while (bytes > 0) {
            if (page_used_ == kEmsPageBytes) {
                Registers regs;
                regs.ax = 0x4400;
                regs.bx = ++logical_page_;
                regs.dx = Handle();
                pc::Intr(0x67, regs);
                if (regs.ah() != 0) return false;
                page_used_ = 0;
            }
            const uint32_t piece = std::min(bytes, kEmsPageBytes - page_used_);
            const uint32_t page = LinearOf(frame, 0) + page_used_;
            if (direction_ == Direction::Out) MoveMemory(page, linear, piece);
            else MoveMemory(linear, page, piece);
            page_used_ += piece;
            linear += piece;
            bytes -= piece;
        }
        return true;
    }

    // One move per block: conventional memory is handle 0 with a far address.
    bool TransferXms(uint32_t linear, uint32_t bytes) {
        const uint16_t move = rs::kXmsMove;
        const FarPtr conventional = FarOf(linear);
        const uint32_t conventional_offset =
            conventional.offset | static_cast<uint32_t>(conventional.segment) << 16;
        const bool out = direction_ == Direction::Out;
        pc::PokeDword(psp_, move, bytes);
        pc::PokeWord(psp_, move + 4, out ? 0 : Handle());
        pc::PokeDword(psp_, move + 6, out ? conventional_offset : xms_offset_);
        pc::PokeWord(psp_, move + 10, out ? Handle() : 0);
        pc::PokeDword(psp_, move + 12, out ? xms_offset_ : conventional_offset);
        Registers regs;
        regs.ax = 0x0B00;
        regs.ds = psp_;
        regs.si = move;
        CallXms(regs);
        if (regs.ax != 1) return false;
        xms_offset_ += bytes;
        return true;
    }

    void CallXms(Registers& regs) const {
        const FarPtr entry{pc::PeekWord(psp_, rs::kSwapControl + sc::kXmsEntry + 2),
                           pc::PeekWord(psp_, rs::kSwapControl + sc::kXmsEntry)};
        pc::CallFar(entry, regs);
    }

    uint16_t psp_;
    Direction direction_;
    uint32_t page_used_ = kEmsPageBytes;  // as if a page were full: logical page 0 comes first
    uint16_t logical_page_ = 0xFFFF;
    uint32_t xms_offset_ = 0;
};

// Gives back the swap space: the file closed and deleted, the EMS pages or the XMS block freed.
void ReleaseSwapSpace(const SwapSpace& space) {
    Registers regs;
    regs.dx = space.handle;
    switch (space.method) {
        case swap_method::kEms:
            regs.ax = 0x4500;
            pc::Intr(0x67, regs);
            break;
        case swap_method::kXms:
            regs.ax = 0x0A00;
            pc::CallFar(space.xms_entry, regs);
            break;
        case swap_method::kFile:
            if (space.handle != kClosedFile) pc::DosClose(space.handle);
            pc::DosDelete(space.file_name.view());
            break;
        default: break;
    }
}

// The door's SwapControl into memory: at the resident area, or while swapping out, where
// the channel reads it.
void StoreSwapControl(uint16_t psp) {
    const uint16_t at = rs::kSwapControl;
    pc::PokeWord(psp, at + sc::kXmsEntry, Swap.xms_entry.offset);
    pc::PokeWord(psp, at + sc::kXmsEntry + 2, Swap.xms_entry.segment);
    pc::PokeWord(psp, at + sc::kSearchMcb, Swap.first_extra_mcb);
    pc::PokeWord(psp, at + sc::kOwnMcb, Swap.own_mcb);
    pc::PokeWord(psp, at + sc::kEnvironmentMcb, Swap.environment_mcb);
    pc::PokeWord(psp, at + sc::kKeptMcb, Swap.kept_mcb);
    pc::PokeWord(psp, at + sc::kEmsFrame, Swap.ems_frame);
    pc::PokeWord(psp, at + sc::kHandle, Swap.handle);
    pc::PokeWord(psp, at + sc::kExtraBlocks, Swap.extra_blocks);
    pc::PokeByte(psp, at + sc::kMethod, Swap.method);
    for (uint16_t i = 0; i < sc::kFileNameBytes; ++i) {
        const char c = i < Swap.file_name.size() ? Swap.file_name[i] : '\0';
        pc::PokeByte(psp, at + sc::kFileName + i, static_cast<uint8_t>(c));
    }
}

// The SwapControl the resident area holds.
SwapSpace LoadSwapControl(uint16_t psp) {
    const uint16_t at = rs::kSwapControl;
    SwapSpace space;
    space.xms_entry =
        FarPtr{pc::PeekWord(psp, at + sc::kXmsEntry + 2), pc::PeekWord(psp, at + sc::kXmsEntry)};
    space.first_extra_mcb = pc::PeekWord(psp, at + sc::kSearchMcb);
    space.own_mcb = pc::PeekWord(psp, at + sc::kOwnMcb);
    space.environment_mcb = pc::PeekWord(psp, at + sc::kEnvironmentMcb);
    space.kept_mcb = pc::PeekWord(psp, at + sc::kKeptMcb);
    space.ems_frame = pc::PeekWord(psp, at + sc::kEmsFrame);
    space.handle = pc::PeekWord(psp, at + sc::kHandle);
    space.extra_blocks = pc::PeekWord(psp, at + sc::kExtraBlocks);
    space.method = pc::PeekByte(psp, at + sc::kMethod);
    for (uint16_t i = 0; i < sc::kFileNameBytes; ++i) {
        const char c = static_cast<char>(pc::PeekByte(psp, at + sc::kFileName + i));
        if (c == '\0') break;
        space.file_name += c;
    }
    return space;
}

// The program ends here and now, as DOS ends a process: the door is not in memory, so
// nothing of it may run, its exit procedures included.
[[noreturn]] void EndAtOnce() {
    pc::RunTime.ExitProc = nullptr;
    pc::Halt(255);
}

// The resident code. It reads only the resident area and the arena: the door is not there.

// Makes a block start at its old MCB address with its old size, from the free memory there.
bool RecreateBlock(uint16_t psp, uint16_t descriptor) {
    const uint16_t old_mcb = pc::PeekWord(psp, descriptor + bd::kMcb);
    const uint16_t old_size = pc::PeekWord(psp, descriptor + bd::kSize);
    uint16_t m = pc::PeekWord(psp, rs::kSwapControl + sc::kSearchMcb);
    if (old_mcb < m) return false;
    while (!(old_mcb >= m && old_mcb < NextMcb(m))) {
        if (TypeOf(m) != pc::mcb::kMiddle) return false;
        m = NextMcb(m);
    }
    if (!IsChainType(TypeOf(m)) || OwnerOf(m) != pc::mcb::kFree) return false;
    if (m != old_mcb) {  // a free block before, up to the old address
        pc::PokeByte(old_mcb, pc::mcb::kType, TypeOf(m));
        pc::PokeWord(old_mcb, pc::mcb::kOwner, pc::mcb::kFree);
        pc::PokeWord(old_mcb, pc::mcb::kSize, static_cast<uint16_t>(NextMcb(m) - old_mcb - 1));
        pc::PokeByte(m, pc::mcb::kType, pc::mcb::kMiddle);
        pc::PokeWord(m, pc::mcb::kSize, static_cast<uint16_t>(old_mcb - m - 1));
    }
    while (SizeOf(old_mcb) < old_size) {
        const uint16_t next = NextMcb(old_mcb);
        if (TypeOf(old_mcb) != pc::mcb::kMiddle || OwnerOf(next) != pc::mcb::kFree) return false;
        pc::PokeByte(old_mcb, pc::mcb::kType, TypeOf(next));
        pc::PokeWord(old_mcb, pc::mcb::kSize,
                     static_cast<uint16_t>(SizeOf(old_mcb) + 1 + SizeOf(next)));
    }
    if (SizeOf(old_mcb) > old_size) {  // the rest stays free
        const auto rest = static_cast<uint16_t>(old_mcb + 1 + old_size);
        pc::PokeByte(rest, pc::mcb::kType, TypeOf(old_mcb));
        pc::PokeWord(rest, pc::mcb::kOwner, pc::mcb::kFree);
        pc::PokeWord(rest, pc::mcb::kSize, static_cast<uint16_t>(SizeOf(old_mcb) - old_size - 1));
        pc::PokeByte(old_mcb, pc::mcb::kType, pc::mcb::kMiddle);
    }
    pc::PokeWord(old_mcb, pc::mcb::kSize, old_size);
    pc::PokeWord(psp, rs::kSwapControl + sc::kSearchMcb, old_mcb);
    return true;
}

// Reads the image back: the main block's data, then each extra block's descriptor, the block
// made again where it was, and its data (its MCB paragraph with it).
bool ReadImageBack(uint16_t psp) {
    SwapChannel channel(psp, SwapChannel::Direction::In);
    const uint16_t d = rs::kDescriptor;
    if (!channel.Transfer(
            LinearOf(pc::PeekWord(psp, d + bd::kMcb), pc::PeekWord(psp, d + bd::kOffset)),
            pc::PeekWord(psp, d + bd::kParagraphs) * 16u)) {
        return false;
    }
    while (pc::PeekWord(psp, d + bd::kFollowing) > 0) {
        if (!channel.Transfer(LinearOf(psp, d), bd::kBytes) || !RecreateBlock(psp, d)) return false;
        const uint16_t m = pc::PeekWord(psp, d + bd::kMcb);
        if (!channel.Transfer(LinearOf(m, pc::PeekWord(psp, d + bd::kOffset)),
                              pc::PeekWord(psp, d + bd::kParagraphs) * 16u)) {
            return false;
        }
        if (m == pc::PeekWord(psp, rs::kSwapControl + sc::kEnvironmentMcb)) {
            pc::PokeWord(psp, pc::psp::kEnvironment, static_cast<uint16_t>(m + 1));
        }
    }
    return true;
}

// The swap-in routine: the same for the three methods, with the method's channel; DS is the
// resident area's segment.
void SwapIn(Registers& regs) {
    const uint16_t psp = regs.ds;
    SwapSpace space = LoadSwapControl(psp);
    if (space.method == swap_method::kFile) {
        const pc::DosResult opened = pc::DosOpen(space.file_name.view(), pc::open_mode::kRead);
        if (!opened.ok()) {
            ReleaseSwapSpace(space);
            EndAtOnce();
        }
        space.handle = static_cast<uint16_t>(opened.value);
        pc::PokeWord(psp, rs::kSwapControl + sc::kHandle, space.handle);
    }
    const bool read_back = ReadImageBack(psp);
    ReleaseSwapSpace(space);
    if (!read_back) EndAtOnce();
}

// Forces a handle onto another (DOS 46h); false with the DOS error in error.
bool ForceHandle(uint16_t from, uint16_t onto, uint16_t* error = nullptr) {
    Registers regs;
    regs.ax = 0x4600;
    regs.bx = from;
    regs.cx = onto;
    regs = Dos(regs);
    if (regs.carry() && error != nullptr) *error = regs.ax;
    return !regs.carry();
}

void CloseHandle(uint16_t handle) {
    Registers regs;
    regs.ax = 0x3E00;
    regs.bx = handle;
    Dos(regs);
}

// Puts each standard handle a redirection replaced back from its duplicate.
void RestoreStandardHandles(uint16_t psp) {
    for (uint16_t h = 0; h < 3; ++h) {
        const uint16_t duplicate = pc::PeekWord(psp, rs::kSavedDuplicates + 2 * h);
        if (duplicate == kNotRedirected) continue;
        ForceHandle(duplicate, h);
        CloseHandle(duplicate);
        pc::PokeWord(psp, rs::kSavedDuplicates + 2 * h, kNotRedirected);
    }
}

// The entry of the resident code, jumped to with DS the resident area's segment and BX the
// paragraphs to keep: frees the door, runs the child, takes the door back.
void ResidentEntry(Registers& regs) {
    const uint16_t psp = regs.ds;
    const uint16_t keep = regs.bx;
    const uint16_t own_size = pc::PeekWord(psp, rs::kDescriptor + bd::kSize);
    const Owners owners{psp, pc::PeekWord(psp, rs::kSwapControl + sc::kOwnMcb),
                        pc::PeekWord(psp, rs::kSwapControl + sc::kKeptMcb)};
    const uint16_t environment_mcb = pc::PeekWord(psp, rs::kSwapControl + sc::kEnvironmentMcb);

    Registers call;
    call.ax = 0x4A00;
    call.es = psp;
    call.bx = keep;
    Dos(call);
    const uint16_t first_extra = pc::PeekWord(psp, rs::kSwapControl + sc::kSearchMcb);
    for (uint16_t m = first_extra; first_extra != 0 && (m = FindExtraBlock(m, owners)) != 0;
         m = NextMcb(m)) {
        call = Registers{};
        call.ax = 0x4900;
        call.es = static_cast<uint16_t>(m + 1);
        Dos(call);
        if (m == environment_mcb) pc::PokeWord(psp, pc::psp::kEnvironment, 0);
        if (TypeOf(m) == pc::mcb::kLast) break;
    }

    call = Registers{};
    call.ax = 0x4B00;
    call.ds = psp;
    call.dx = rs::kProgramPath;
    call.es = psp;
    call.bx = rs::kExecBlock;
    call = Dos(call);
    pc::PokeWord(psp, rs::kExecAx, call.ax);
    pc::PokeWord(psp, rs::kExecFlags, call.flags);

    for (uint8_t i = 0; i < kDuplicateEntries; ++i) {
        pc::PokeByte(psp, pc::psp::kHandles + pc::kFirstFileHandle + i,
                     pc::PeekByte(psp, rs::kSavedDuplicateEntries + i));
    }
    RestoreStandardHandles(psp);

    call = Registers{};
    call.ax = 0x4A00;
    call.es = psp;
    call.bx = own_size;
    if (Dos(call).carry()) {
        ReleaseSwapSpace(LoadSwapControl(psp));
        EndAtOnce();
    }
    Registers swap_in;
    swap_in.ds = psp;
    pc::CallFar(FarPtr{psp, rs::kSwapIn}, swap_in);
}

// The door's side.

void ExchangeStartupVectors() {
    for (std::size_t i = 0; i < startup_vectors.size(); ++i) {
        const uint8_t vector = i < kStartupVectors.size() ? kStartupVectors[i] : kMathVector;
        const FarPtr current = pc::GetIntVec(vector);
        pc::SetIntVec(vector, startup_vectors[i]);
        startup_vectors[i] = current;
    }
}

// The door's own MCB must reach past the resident area: the rest is what is swapped.
bool LayoutLeavesRoom(uint16_t psp) {
    return SizeOf(static_cast<uint16_t>(psp - 1)) > rs::kParagraphs;
}

// The first MCB of the arena from the list of lists, when it looks like one.
uint16_t FirstMcb(uint16_t own_mcb) {
    Registers regs;
    regs.ax = 0x5200;
    regs = Dos(regs);
    if (regs.carry()) return own_mcb;
    const uint16_t first = pc::PeekWord(regs.es, static_cast<uint16_t>(regs.bx - 2));
    return TypeOf(first) == pc::mcb::kMiddle ? first : own_mcb;
}

bool EmsPresent() {
    static constexpr char kSignature[] = "EMMXXXX0";
    const uint16_t segment = pc::GetIntVec(0x67).segment;
    for (uint16_t i = 0; i < 8; ++i) {
        if (pc::PeekByte(segment, static_cast<uint16_t>(0x0A + i)) != kSignature[i]) return false;
    }
    return true;
}

Registers Ems(uint16_t ax, uint16_t bx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    pc::Intr(0x67, regs);
    return regs;
}

bool ObtainEms() {
    if (!EmsPresent() || Ems(0x4000).ah() != 0) return false;
    const Registers version = Ems(0x4600);
    if (version.ah() != 0 || version.al() < 0x30) return false;
    const Registers frame = Ems(0x4100);
    if (frame.ah() != 0) return false;
    const Registers pages = Ems(0x4300, static_cast<uint16_t>((Swap.paragraphs + 0x3FF) / 0x400));
    if (pages.ah() != 0) return false;
    Swap.ems_frame = frame.bx;
    Swap.handle = pages.dx;
    return true;
}

bool ObtainXms() {
    Registers regs;
    regs.ax = 0x4300;
    pc::Intr(0x2F, regs);
    if (regs.al() != 0x80) return false;
    regs = Registers{};
    regs.ax = 0x4310;
    pc::Intr(0x2F, regs);
    const FarPtr entry{regs.es, regs.bx};
    regs = Registers{};
    regs.ax = 0x0900;
    regs.dx = static_cast<uint16_t>((Swap.paragraphs + kXmsKilobyteParagraphs - 1) /
                                    kXmsKilobyteParagraphs);
    pc::CallFar(entry, regs);
    if (regs.ax != 1) return false;
    Swap.xms_entry = entry;
    Swap.handle = regs.dx;
    return true;
}

bool DriveIsRemote(uint16_t handle) {
    Registers regs;
    regs.ax = 0x440A;
    regs.bx = handle;
    regs = Dos(regs);
    return !regs.carry() && (regs.dx & 0x8000) != 0;
}

bool ObtainFile(uint16_t options, const Text& name) {
    std::string created;
    const pc::DosResult file = (options & swap_option::kUniqueSwapName) != 0
                                   ? pc::DosCreateUnique(name.view(), &created)
                                   : pc::DosCreate(name.view());
    if (!file.ok()) return false;
    if ((options & swap_option::kUniqueSwapName) == 0) created = name.str();
    const auto handle = static_cast<uint16_t>(file.value);
    bool reserved = created.size() < sc::kFileNameBytes;
    if (reserved &&
        ((options & swap_option::kNoPreallocateRemote) == 0 || !DriveIsRemote(handle))) {
        const auto last = static_cast<int32_t>(Swap.paragraphs * 16 - 1);
        const uint8_t byte = 0;
        const pc::DosResult at = pc::DosSeek(handle, last, 0);
        const pc::DosResult written = pc::DosWrite(handle, &byte, 1);
        const pc::DosResult end = pc::DosSeek(handle, 0, 1);
        reserved = at.ok() && at.value == static_cast<uint32_t>(last) && written.ok() &&
                   written.value == 1 && end.ok() && end.value == Swap.paragraphs * 16 &&
                   pc::DosSeek(handle, 0, 0).ok();
    }
    if (!reserved) {
        pc::DosClose(handle);
        pc::DosDelete(created);
        return false;
    }
    Swap.handle = handle;
    Swap.file_name = Text(created);
    return true;
}

// The PSP bytes the resident area covers go back as they were.
void PutBackPspBytes(uint16_t psp) {
    for (uint16_t i = 0; i < rs::kSavedBytes; ++i) {
        pc::PokeByte(psp, static_cast<uint16_t>(rs::kSavedFrom + i), saved_psp[i]);
    }
}

// Writes the image: the main block's data, then each extra block's descriptor and data in
// chain order. The descriptors pass through the resident area's descriptor.
uint16_t WriteImage(uint16_t psp) {
    SwapChannel channel(psp, SwapChannel::Direction::Out);
    const uint16_t own_size = SizeOf(Swap.own_mcb);
    if (!channel.Transfer(LinearOf(Swap.own_mcb, 0x0590),
                          static_cast<uint32_t>(own_size - rs::kParagraphs) * 16)) {
        return exec_status::kSwapWriteFailed;
    }
    const Owners owners{psp, Swap.own_mcb, Swap.kept_mcb};
    uint16_t search = Swap.first_extra_mcb;
    for (uint16_t left = Swap.extra_blocks; left > 0; --left) {
        const uint16_t m = FindExtraBlock(search, owners);
        if (m == 0) return exec_status::kBlockLost;
        WriteDescriptor(psp, rs::kDescriptor, m, SizeOf(m), 0, static_cast<uint16_t>(SizeOf(m) + 1),
                        static_cast<uint16_t>(left - 1));
        if (!channel.Transfer(LinearOf(psp, rs::kDescriptor), bd::kBytes) ||
            !channel.Transfer(LinearOf(m, 0), (SizeOf(m) + 1u) * 16)) {
            return exec_status::kSwapWriteFailed;
        }
        search = NextMcb(m);
    }
    if (Swap.method == swap_method::kFile) {
        const uint16_t closing = Swap.handle;
        Swap.handle = kClosedFile;
        pc::PokeWord(psp, rs::kSwapControl + sc::kHandle, kClosedFile);
        if (pc::DosClose(closing) != 0) return exec_status::kSwapWriteFailed;
    } else if (Swap.method == swap_method::kEms) {
        Registers regs;
        regs.ax = 0x4400;
        regs.bx = 0xFFFF;
        regs.dx = Swap.handle;
        pc::Intr(0x67, regs);
    }
    return 0;
}

struct Redirections {
    Text input, output, error_output;
};

// Opens a redirection's file: input read-only; output created, or opened at its end when
// appended (created when it does not exist).
pc::DosResult OpenRedirection(const Text& name, uint16_t handle) {
    if (handle == 0) return pc::DosOpen(name.view(), pc::open_mode::kRead);
    if (name.empty() || name[0] != '>') return pc::DosCreate(name.view());
    const std::string_view file = name.view().substr(1);
    pc::DosResult opened = pc::DosOpen(file, pc::open_mode::kReadWrite);
    if (!opened.ok()) return pc::DosCreate(file);
    const pc::DosResult end = pc::DosSeek(static_cast<uint16_t>(opened.value), 0, 2);
    if (!end.ok()) {
        pc::DosClose(static_cast<uint16_t>(opened.value));
        return end;
    }
    return opened;
}

// Points the standard handles at the redirections' files; 0, or the DOS error.
uint16_t Redirect(uint16_t psp, const Redirections& redirections) {
    const Text* names[3] = {&redirections.input, &redirections.output, &redirections.error_output};
    for (uint16_t h = 0; h < 3; ++h) {
        if (names[h]->empty()) continue;
        const pc::DosResult file = OpenRedirection(*names[h], h);
        if (!file.ok()) return file.error;
        const auto file_handle = static_cast<uint16_t>(file.value);
        Registers regs;
        regs.ax = 0x4500;
        regs.bx = h;
        regs = Dos(regs);
        uint16_t error = regs.ax;
        if (!regs.carry()) {
            pc::PokeWord(psp, rs::kSavedDuplicates + 2 * h, regs.ax);
            if (ForceHandle(file_handle, h, &error)) error = 0;
        }
        pc::DosClose(file_handle);
        if (error != 0) return error;
    }
    return 0;
}

void SaveHandleTable(uint16_t psp) {
    for (uint16_t i = 0; i < pc::kHandleTableSize; ++i) {
        pc::PokeByte(psp, rs::kSavedHandles + i, pc::PeekByte(psp, pc::psp::kHandles + i));
    }
    for (uint16_t i = 0; i < 6; ++i) {
        pc::PokeByte(psp, rs::kSavedHandleCount + i, pc::PeekByte(psp, pc::psp::kHandleCount + i));
    }
}

void RestoreHandleTable(uint16_t psp) {
    for (uint16_t i = 0; i < pc::kHandleTableSize; ++i) {
        pc::PokeByte(psp, pc::psp::kHandles + i, pc::PeekByte(psp, rs::kSavedHandles + i));
    }
    for (uint16_t i = 0; i < 6; ++i) {
        pc::PokeByte(psp, pc::psp::kHandleCount + i, pc::PeekByte(psp, rs::kSavedHandleCount + i));
    }
}

// The child inherits only handles 0 to 4, in the PSP's own table.
void PrepareHandleTable(uint16_t psp, bool dos_333) {
    SaveHandleTable(psp);
    pc::PokeWord(psp, pc::psp::kHandleCount, pc::kHandleTableSize);
    const FarPtr table{pc::PeekWord(psp, pc::psp::kHandleTable + 2),
                       pc::PeekWord(psp, pc::psp::kHandleTable)};
    if (dos_333 && !(table == FarPtr{psp, pc::psp::kHandles})) {
        for (uint16_t i = 0; i < pc::kFirstFileHandle; ++i) {
            pc::PokeByte(psp, pc::psp::kHandles + i,
                         pc::PeekByte(table.segment, static_cast<uint16_t>(table.offset + i)));
        }
        pc::PokeWord(psp, pc::psp::kHandleTable, pc::psp::kHandles);
        pc::PokeWord(psp, pc::psp::kHandleTable + 2, psp);
    }
    for (uint16_t i = pc::kFirstFileHandle; i < pc::kHandleTableSize; ++i) {
        pc::PokeByte(psp, pc::psp::kHandles + i, kClosedEntry);
    }
    for (uint16_t h = 0; h < 3; ++h)
        pc::PokeWord(psp, rs::kSavedDuplicates + 2 * h, kNotRedirected);
}

// The EXEC call's data in the resident area: the tail, its first two arguments as FCBs, the
// program's path and the parameter block.
void BuildExecCall(uint16_t psp, const Text& program, const Text& arguments,
                   uint16_t environment_segment) {
    pc::PokeByte(psp, rs::kDoorTail, 0);
    pc::PokeByte(psp, rs::kDoorTail + 1, '\r');
    const Text tail = arguments.substr(0, 254);
    pc::PokeByte(psp, rs::kChildTail, static_cast<uint8_t>(tail.size()));
    for (std::size_t i = 0; i < tail.size(); ++i) {
        pc::PokeByte(psp, static_cast<uint16_t>(rs::kChildTail + 1 + i), tail.byte(i));
    }
    pc::PokeByte(psp, static_cast<uint16_t>(rs::kChildTail + 1 + tail.size()), '\r');
    uint16_t parse_at = rs::kChildTail + 1;
    for (uint16_t fcb : {rs::kFirstFcb, rs::kSecondFcb}) {
        for (uint16_t i = 0; i < 16; ++i) pc::PokeByte(psp, fcb + i, 0);
        Registers regs;
        regs.ax = 0x2901;
        regs.ds = psp;
        regs.si = parse_at;
        regs.es = psp;
        regs.di = fcb;
        regs = Dos(regs);
        if (!regs.carry()) parse_at = regs.si;
    }
    const Text path = program.substr(0, rs::kChildTail - rs::kProgramPath - 1);
    for (std::size_t i = 0; i <= path.size(); ++i) {
        pc::PokeByte(psp, static_cast<uint16_t>(rs::kProgramPath + i),
                     i < path.size() ? path.byte(i) : 0);
    }
    const uint16_t block = rs::kExecBlock;
    pc::PokeWord(psp, block, environment_segment);
    pc::PokeWord(psp, block + 2, rs::kChildTail);
    pc::PokeWord(psp, block + 4, psp);
    pc::PokeWord(psp, block + 6, rs::kFirstFcb);
    pc::PokeWord(psp, block + 8, psp);
    pc::PokeWord(psp, block + 10, rs::kSecondFcb);
    pc::PokeWord(psp, block + 12, psp);
}

// Gives the swap space back and puts the PSP's bytes back, for a failure before the child.
uint16_t FailBeforeExec(uint16_t psp, uint16_t status) {
    ReleaseSwap();
    PutBackPspBytes(psp);
    return status;
}

uint16_t SwapAndExec(const Text& program, const Text& arguments, const std::string& environment,
                     const Redirections& redirections) {
    const uint16_t version = pc::DosVersion();
    const uint8_t major = version & 0xFF, minor = version >> 8;
    const bool dos_333 = major > 3 || (major == 3 && minor >= 33);
    const uint16_t psp = DoorPsp();
    if (!LayoutLeavesRoom(psp)) {
        ReleaseSwap();
        return exec_status::kNoRoomForResidentArea;
    }
    if (Swap.method != swap_method::kEms && Swap.method != swap_method::kXms &&
        Swap.method != swap_method::kFile) {
        ReleaseSwap();
        return exec_status::kNoSwapMethod;
    }
    for (uint16_t i = 0; i < rs::kSavedBytes; ++i) {
        saved_psp[i] = pc::PeekByte(psp, static_cast<uint16_t>(rs::kSavedFrom + i));
    }

    StoreSwapControl(psp);
    if (const uint16_t status = WriteImage(psp); status != 0) return FailBeforeExec(psp, status);

    // The resident routines are native code: their room in the area is cleared and they are
    // placed at their addresses, where the jump and the swap-in call land.
    StoreSwapControl(psp);
    for (uint16_t i = rs::kCode; i < rs::kSavedFrom + rs::kSavedBytes; ++i) pc::PokeByte(psp, i, 0);
    pc::PokeByte(psp, rs::kBareIret, 0xCF);
    pc::PlaceHandler(FarPtr{psp, rs::kEntry}, ResidentEntry);
    pc::PlaceHandler(FarPtr{psp, rs::kSwapIn}, SwapIn);
    const uint16_t own_size = SizeOf(Swap.own_mcb);
    WriteDescriptor(psp, rs::kDescriptor, Swap.own_mcb, own_size, 0x0590,
                    static_cast<uint16_t>(own_size - rs::kParagraphs), Swap.extra_blocks);
    pc::PokeWord(psp, rs::kRecreateAddress, rs::kCode);
    pc::PokeWord(psp, rs::kExecAx, 0);
    pc::PokeWord(psp, rs::kExecFlags, 0);

    PrepareHandleTable(psp, dos_333);
    if (const uint16_t error = Redirect(psp, redirections); error != 0) {
        RestoreStandardHandles(psp);
        RestoreHandleTable(psp);
        return FailBeforeExec(psp, static_cast<uint16_t>(exec_status::kBadRedirection + error));
    }
    for (uint8_t i = 0; i < kDuplicateEntries; ++i) {
        const auto entry = static_cast<uint16_t>(pc::psp::kHandles + pc::kFirstFileHandle + i);
        pc::PokeByte(psp, rs::kSavedDuplicateEntries + i, pc::PeekByte(psp, entry));
        pc::PokeByte(psp, entry, kClosedEntry);
    }

    uint16_t keep = rs::kParagraphs;
    uint16_t environment_segment = 0;
    if (!environment.empty()) {
        const auto words = static_cast<uint16_t>((environment.size() + 1) / 2);
        keep = static_cast<uint16_t>(keep + (words + 7) / 8);
        environment_segment = static_cast<uint16_t>(psp + rs::kParagraphs);
        // The block is in the host's memory; it goes where the child will find it now that the
        // image holds what it covers.
        std::memcpy(pc::MemoryAt(LinearOf(psp, rs::kEnvironment)), environment.data(),
                    environment.size());
    }
    BuildExecCall(psp, program, arguments, environment_segment);

    // The door's stack is the host's own and stays where it is; the resident stack is the
    // resident routines' frames. What the jump needs is in the registers.
    const FarPtr divide_error = pc::GetIntVec(0x00);
    pc::PokeWord(psp, rs::kSavedInt00, divide_error.offset);
    pc::PokeWord(psp, rs::kSavedInt00 + 2, divide_error.segment);
    pc::SetIntVec(0x00, FarPtr{psp, rs::kBareIret});
    Registers jump;
    jump.ds = psp;
    jump.bx = keep;
    pc::CallFar(FarPtr{psp, rs::kEntry}, jump);

    // The continuation.
    Swap.method = 0;
    RestoreHandleTable(psp);
    pc::SetIntVec(
        0x00, FarPtr{pc::PeekWord(psp, rs::kSavedInt00 + 2), pc::PeekWord(psp, rs::kSavedInt00)});
    const uint16_t exec_ax = pc::PeekWord(psp, rs::kExecAx);
    const bool exec_failed = (pc::PeekWord(psp, rs::kExecFlags) & Registers::kCarry) != 0;
    PutBackPspBytes(psp);
    if (exec_failed) return static_cast<uint16_t>(exec_status::kExecFailed + (exec_ax & 0xFF));
    Registers regs;
    regs.ax = 0x4D00;
    return Dos(regs).ax;
}

// The environment block for the child from the copy: each entry whole and a zero, then a
// zero.
std::string EnvironmentBlock() {
    std::string block;
    for (const std::string& entry : *EnvTable) {
        block += entry;
        block += '\0';
    }
    block += '\0';
    return block;
}

}  // namespace

void InitDosShell() {
    for (std::size_t i = 0; i < startup_vectors.size(); ++i) {
        startup_vectors[i] =
            pc::GetIntVec(i < kStartupVectors.size() ? kStartupVectors[i] : kMathVector);
    }
    Swap = SwapSpace{};
}

int PrepareSwap(uint16_t options, const Text& swap_file_name) {
    const uint16_t psp = DoorPsp();
    if (!LayoutLeavesRoom(psp)) return swap_method::kNoRoomForResidentArea;
    Swap = SwapSpace{};
    Swap.own_mcb = static_cast<uint16_t>(psp - 1);
    Swap.environment_mcb = static_cast<uint16_t>(pc::PeekWord(psp, pc::psp::kEnvironment) - 1);
    if ((options & swap_option::kKeepEnvironment) != 0) Swap.kept_mcb = Swap.environment_mcb;

    const Owners owners{psp, Swap.own_mcb, Swap.kept_mcb};
    Swap.paragraphs = SizeOf(Swap.own_mcb) - rs::kParagraphs;
    for (uint16_t m = FirstMcb(Swap.own_mcb); (m = FindExtraBlock(m, owners)) != 0;
         m = NextMcb(m)) {
        if (Swap.extra_blocks++ == 0) Swap.first_extra_mcb = m;
        Swap.paragraphs += SizeOf(m) + 2u;
        if (TypeOf(m) == pc::mcb::kLast) break;
    }

    if ((options & swap_option::kSwapToEms) != 0 && ObtainEms()) {
        Swap.method = swap_method::kEms;
    } else if ((options & swap_option::kSwapToXms) != 0 && ObtainXms()) {
        Swap.method = swap_method::kXms;
    } else if ((options & swap_option::kSwapToFile) != 0 && ObtainFile(options, swap_file_name)) {
        Swap.method = swap_method::kFile;
    } else {
        return swap_method::kNoSwapSpace;
    }
    return Swap.method;
}

void ReleaseSwap() {
    ReleaseSwapSpace(Swap);
    Swap.method = 0;
}

uint16_t ExecProgram(const Text& program, const Text& arguments, uint16_t options, uint16_t needed,
                     bool build_environment) {
    (void)needed;  // the door is always swapped (see below)
    FindCommandProcessor();
    Text path = program;
    Text args = arguments;
    const int32_t kind = FindProgram(path);
    if (kind <= program_kind::kNotFound) {
        return static_cast<uint16_t>(exec_status::kProgramNotFound - kind);
    }
    if (kind == program_kind::kBatch || kind == program_kind::kCommandProcessor) {
        if (ShellPath.empty()) return exec_status::kNoCommandProcessor;
        args = kind == program_kind::kBatch ? ShellOptions + "/c " + path + " " + args
                                            : ShellOptions + args;
        path = ShellPath;
    }

    Redirections redirections;
    const std::size_t redirection = args.view().find_first_of("<>");
    if (redirection != std::string_view::npos &&
        !ParseRedirections(args, redirection, redirections.input, redirections.output,
                           redirections.error_output)) {
        return exec_status::kBadRedirection;
    }

    std::string environment;
    if (build_environment && EnvTable && !EnvTable->empty()) {
        environment = EnvironmentBlock();
        // It must fit in the door's block beside the resident area, and DOS keeps an
        // environment under 32 KiB.
        const uint32_t paragraphs = rs::kParagraphs + ((environment.size() + 1) / 2 + 7) / 8;
        if (environment.size() > kDosEnvironmentLimit ||
            paragraphs >= SizeOf(static_cast<uint16_t>(DoorPsp() - 1))) {
            return exec_status::kNoEnvironmentMemory;
        }
    }

    // Running beside the door, or without swapping at all, is not done: the door is always
    // swapped, so a program without a swap method is refused.
    if ((options &
         (swap_option::kSwapToEms | swap_option::kSwapToXms | swap_option::kSwapToFile)) == 0) {
        return exec_status::kNoSwapMethod;
    }
    Text swap_file;
    if ((options & swap_option::kSwapToFile) != 0) {
        Text directory;
        const bool dos_3 = (pc::DosVersion() & 0xFF) >= 3;
        if (!FindSwapDirectory(directory)) {
            options &= static_cast<uint16_t>(~swap_option::kSwapToFile);
        } else if (dos_3) {
            options |= swap_option::kUniqueSwapName;
            swap_file = directory;
        } else {
            swap_file = OldDosSwapFileName(directory);
            if (swap_file.empty()) options &= static_cast<uint16_t>(~swap_option::kSwapToFile);
        }
    }
    if (environment.empty()) options |= swap_option::kKeepEnvironment;
    const int method = PrepareSwap(options, swap_file);
    if (method < 0) return static_cast<uint16_t>(0x0100 - method);

    ExchangeStartupVectors();
    const uint16_t status = SwapAndExec(path, args, environment, redirections);
    ExchangeStartupVectors();
    return status;
}

std::string WhyShellDidNotRun(uint16_t status) {
    using namespace exec_status;
    switch (status) {
        case kNoSwapSpace: return "no swap space in EMS, XMS or a folder for a swap file";
        case kNoRoomForResidentArea: return "no room for the resident area";
        case kNoCommandProcessor: {
            const Text comspec = GetEnv("COMSPEC");
            return "no command processor (" +
                   (comspec.empty() ? std::string("COMSPEC not set") : "COMSPEC=" + comspec.str()) +
                   ")";
        }
        case kNoEnvironmentMemory: return "no memory for the environment block";
        case kNoSwapMethod: return "no swap method";
        case kBlockLost: return "a block of the door's was lost while swapping out";
        case kSwapWriteFailed: return "the swap data could not be written";
        case kBadRedirection: return "a malformed redirection in COMSPEC";
        default: break;
    }
    const std::string dos_error = " (DOS error " + std::to_string(status & 0xFF) + ")";
    switch (status & 0xFF00) {
        case kExecFailed: return ShellPath.str() + " could not be started" + dos_error;
        case kBadRedirection: return "a redirection in COMSPEC could not be opened" + dos_error;
        default: return {};
    }
}

uint16_t RunShell(const Text& command) {
    PortRecord* port = Call.LocalMode ? nullptr : DoorPort.Port;
    if (port != nullptr) {
        // A deactivated port sends nothing, and the output flushed after the shell would take
        // the caller's last text with it.
        DoorDrainOutput(kHangUpDrainTicks);
        PortOps.SavePortState(port, DoorPort.ShellState);
        PortOps.DeactivatePort(port, true);
    }
    const uint16_t status = ExecProgram("", command.empty() ? Text() : Text("/C ") + command,
                                        swap_option::kShell, 0xFFFF, true);
    if (port != nullptr) {
        PortOps.RestorePortState(port, DoorPort.ShellState);
        PortOps.ActivatePort(port, true);
    }
    return status;
}
