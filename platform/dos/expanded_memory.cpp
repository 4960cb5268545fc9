/*
 * Serves the INT 67h calls from one shared state, Ems, which holds each handle's pages as host
 * bytes and a record of what the four frame slots show. EmsServices picks the function from AH,
 * and its helpers return a status that it puts back in AH. Programs read and write the frame
 * directly in the machine's memory, so a page's bytes are current in its handle only after Map has
 * copied them back. InstallEms must run first, since it resets the state and sets the vector.
 */
#include "platform/dos/expanded_memory.h"

#include <algorithm>
#include <vector>

#include "platform/dos/dos_memory.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {
namespace {

constexpr int kPhysicalPages = 4;
constexpr uint16_t kUnmap = 0xFFFF;
constexpr std::size_t kHandles = 255;  // handle 0 is the system's, as on a real manager

namespace ems_status {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadHandle = 0x83;
constexpr uint8_t kUnknownFunction = 0x84;
constexpr uint8_t kNoHandles = 0x85;
constexpr uint8_t kMoreThanTotal = 0x87;
constexpr uint8_t kMoreThanFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kLogicalPageOutOfRange = 0x8A;
constexpr uint8_t kPhysicalPageOutOfRange = 0x8B;
}  // namespace ems_status

struct Mapping {
    int handle = -1;  // -1: nothing mapped
    uint16_t page = 0;
};

struct EmsState {
    uint16_t total_pages = 0;
    uint8_t version = 0x40;
    std::vector<std::vector<uint8_t>> handles;  // a handle's pages, one after another
    // Runs parallel to handles: both are resized together, and a freed handle keeps its empty slot
    // so that higher handle numbers stay valid.
    std::vector<bool> in_use;
    Mapping mapped[kPhysicalPages];
};
EmsState Ems;

// Slots follow each other from D0000h in steps of 4000h, so slot 2 starts at D8000h.
uint8_t* Frame(int physical) {
    return MemoryAt(Linear(kEmsPageFrame, 0) + static_cast<uint32_t>(physical) * kEmsPageBytes);
}

uint8_t* Backing(const Mapping& m) {
    return Ems.handles[std::size_t(m.handle)].data() + std::size_t{m.page} * kEmsPageBytes;
}

uint16_t PagesOf(std::size_t handle) {
    return static_cast<uint16_t>(Ems.handles[handle].size() / kEmsPageBytes);
}

// Cannot go below zero, because Allocate refuses a request larger than what is left.
uint16_t FreePages() {
    uint32_t used = 0;
    for (std::size_t h = 0; h < Ems.handles.size(); ++h) {
        if (Ems.in_use[h]) used += PagesOf(h);
    }
    return static_cast<uint16_t>(Ems.total_pages - used);
}

bool ValidHandle(uint16_t handle) { return handle < Ems.handles.size() && Ems.in_use[handle]; }

// Puts a page in the frame: what the frame held there goes back to its page first.
void Map(int physical, Mapping next) {
    Mapping& current = Ems.mapped[physical];
    // The old page is saved before the new one is loaded, so remapping the same page to its slot
    // keeps what the program wrote.
    if (current.handle >= 0) std::copy_n(Frame(physical), kEmsPageBytes, Backing(current));
    current = next;
    if (current.handle >= 0) std::copy_n(Backing(current), kEmsPageBytes, Frame(physical));
}

uint8_t Allocate(uint16_t pages, uint16_t* handle) {
    if (pages == 0) return ems_status::kZeroPages;
    if (pages > Ems.total_pages) return ems_status::kMoreThanTotal;
    if (pages > FreePages()) return ems_status::kMoreThanFree;
    // The lowest unused number wins, so freed handles are reused before the tables grow; the
    // numbers given run from 1 to 254.
    for (std::size_t h = 1; h < kHandles; ++h) {
        if (h >= Ems.handles.size()) {
            Ems.handles.resize(h + 1);
            Ems.in_use.resize(h + 1, false);
        }
        if (Ems.in_use[h]) continue;
        Ems.in_use[h] = true;
        Ems.handles[h].assign(std::size_t{pages} * kEmsPageBytes, 0);
        *handle = static_cast<uint16_t>(h);
        return ems_status::kOk;
    }
    return ems_status::kNoHandles;
}

uint8_t MapPage(uint8_t physical, uint16_t logical, uint16_t handle) {
    if (!ValidHandle(handle)) return ems_status::kBadHandle;
    if (physical >= kPhysicalPages) return ems_status::kPhysicalPageOutOfRange;
    // Tested before the range check, which FFFFh would always fail. The handle must be valid even
    // to unmap.
    if (logical == kUnmap) {
        Map(physical, Mapping{});
        return ems_status::kOk;
    }
    if (logical >= PagesOf(handle)) return ems_status::kLogicalPageOutOfRange;
    Map(physical, Mapping{handle, logical});
    return ems_status::kOk;
}

uint8_t Free(uint16_t handle) {
    if (handle == 0 || !ValidHandle(handle)) return ems_status::kBadHandle;
    // Mappings go without a copy back: a later Map would otherwise write the slot into storage
    // that is cleared below.
    for (Mapping& m : Ems.mapped) {
        if (m.handle == handle) m = Mapping{};
    }
    Ems.in_use[handle] = false;
    Ems.handles[handle].clear();
    Ems.handles[handle].shrink_to_fit();
    return ems_status::kOk;
}

void EmsServices(Registers& regs) {
    uint8_t status = ems_status::kOk;
    switch (regs.ah()) {
        case 0x40: break;
        case 0x41: regs.bx = kEmsPageFrame; break;
        case 0x42:
            regs.bx = FreePages();
            regs.dx = Ems.total_pages;
            break;
        case 0x43: status = Allocate(regs.bx, &regs.dx); break;
        case 0x44: status = MapPage(regs.al(), regs.bx, regs.dx); break;
        case 0x45: status = Free(regs.dx); break;
        case 0x46: regs.set_al(Ems.version); break;
        default: status = ems_status::kUnknownFunction; break;
    }
    regs.set_ah(status);
}

}  // namespace

void InstallEms(const EmsSetting& setting) {
    Ems = EmsState{};
    if (setting.kilobytes == 0) return;
    const uint16_t segment = AllocateDriverSegment(2, "EMMXXXX0");
    if (segment == 0) return;
    // Whole pages only: 1000 KiB gives 62 pages and the odd 8 KiB is dropped.
    Ems.total_pages = static_cast<uint16_t>(std::min<uint32_t>(setting.kilobytes / 16, 0xFFFF));
    Ems.version = setting.version;
    Ems.handles.resize(1);  // the system's handle, with no pages
    Ems.in_use.assign(1, true);
    // A character device's header: no next device, attributes, then its name at 0Ah.
    PokeDword(segment, 0x00, 0xFFFFFFFF);
    PokeWord(segment, 0x04, 0xC000);
    const char name[] = "EMMXXXX0";
    for (uint16_t i = 0; i < 8; ++i) PokeByte(segment, 0x0A + i, static_cast<uint8_t>(name[i]));
    // The name fills 0Ah to 11h, so 12h is the first byte past it, in the same segment.
    SetIntVec(0x67, PlaceHandler(FarPtr{segment, 0x0012}, EmsServices));
}

}  // namespace pc
