// INT 67h register blocks through the expanded memory manager, with writes through the page
// frame between them, checked against a small model of what a program may count on: a new
// handle is none in use, the free pages and the handles' pages add up to the total, a freed
// or never given handle is refused, and what was written through the frame into a logical page
// is there when the page is mapped again (but for a page mapped in two places at once, which
// is not kept in step).
//
// Each step is four bytes: what, then three parameters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "platform/dos/expanded_memory.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr int kPhysicalPages = 4;
constexpr uint8_t kBadHandle = 0x83;

using Page = std::pair<uint16_t, uint16_t>;  // handle, logical page

struct Model {
    std::map<uint16_t, uint16_t> handles;        // in use: its pages
    std::optional<Page> mapped[kPhysicalPages];  // as the program mapped them
    std::map<Page, uint8_t> written;             // the mark last written into a page
    uint16_t total = 0;
};

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "ems_fuzz: %s\n", what);
    std::abort();
}

pc::Registers Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    pc::Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.dx = dx;
    pc::Intr(0x67, regs);
    return regs;
}

uint16_t FrameOffset(int physical, uint16_t within) {
    return static_cast<uint16_t>(physical * pc::kEmsPageBytes + within);
}

int TimesMapped(const Model& model, const Page& page) {
    int times = 0;
    for (const auto& m : model.mapped) times += m == page;
    return times;
}

void CheckCounts(const Model& model) {
    const pc::Registers pages = Ems(0x4200);
    uint32_t used = 0;
    for (const auto& [handle, count] : model.handles) used += count;
    if (pages.ah() != 0 || pages.dx != model.total || pages.bx + used != model.total) {
        Violation("the free pages and the handles' pages do not make the total");
    }
}

void Step(Model& model, const uint8_t* step) {
    const uint8_t what = step[0] % 6;
    // A handle in use, mostly; now and then any.
    uint16_t handle = step[1];
    if (!model.handles.empty() && (step[0] & 0x80) == 0) {
        auto it = model.handles.begin();
        std::advance(it, step[1] % model.handles.size());
        handle = it->first;
    }
    switch (what) {
        case 0: {  // allocate
            const uint16_t pages = step[0] & 0x40 ? static_cast<uint16_t>(step[1] | step[2] << 8)
                                                  : step[2] % 9;
            const pc::Registers regs = Ems(0x4300, pages);
            if (regs.ah() != 0) break;
            if (pages == 0 || model.handles.count(regs.dx) != 0) {
                Violation("a handle given out for no pages, or one already in use");
            }
            model.handles[regs.dx] = pages;
            for (uint16_t p = 0; p < pages; ++p) model.written.erase({regs.dx, p});
            break;
        }
        case 1: {  // map or unmap
            const int physical = step[3] % 5;  // 4: out of range
            const uint16_t logical = step[2] == 0xFF ? 0xFFFF : step[2] % 10;
            const pc::Registers regs =
                Ems(static_cast<uint16_t>(0x4400 | physical), logical, handle);
            const bool known = model.handles.count(handle) != 0;
            if (!known && handle != 0 && regs.ah() != kBadHandle) {
                Violation("a handle not in use was taken");
            }
            if (regs.ah() != 0) break;
            if (physical >= kPhysicalPages) Violation("a physical page out of range was taken");
            if (logical == 0xFFFF) {
                model.mapped[physical].reset();
                break;
            }
            if (!known || logical >= model.handles[handle]) {
                Violation("a logical page out of range was taken");
            }
            const Page page{handle, logical};
            model.mapped[physical] = page;
            if (TimesMapped(model, page) > 1) {
                model.written.erase(page);
                break;
            }
            const auto mark = model.written.find(page);
            if (mark != model.written.end() &&
                pc::PeekByte(pc::kEmsPageFrame, FrameOffset(physical, 0)) != mark->second) {
                Violation("a page mapped again lost what was written into it");
            }
            break;
        }
        case 2: {  // free
            const pc::Registers regs = Ems(0x4500, 0, handle);
            const bool known = model.handles.count(handle) != 0;
            if (regs.ah() == 0 && !known) Violation("a handle not in use was freed");
            if (regs.ah() != 0 && known) Violation("a handle in use could not be freed");
            if (regs.ah() != 0) break;
            model.handles.erase(handle);
            for (auto& m : model.mapped) {
                if (m && m->first == handle) m.reset();
            }
            for (auto it = model.written.begin(); it != model.written.end();) {
                it = it->first.first == handle ? model.written.erase(it) : std::next(it);
            }
            break;
        }
        case 3: {  // write a mark through the frame
            const int physical = step[1] % kPhysicalPages;
            pc::PokeByte(pc::kEmsPageFrame, FrameOffset(physical, 0), step[2]);
            pc::PokeByte(pc::kEmsPageFrame, FrameOffset(physical, pc::kEmsPageBytes - 1), step[2]);
            const auto& page = model.mapped[physical];
            if (page && TimesMapped(model, *page) == 1) model.written[*page] = step[2];
            break;
        }
        case 4: {  // another function, known or not; not one that changes what the model keeps
            uint8_t function = step[1];
            if (function >= 0x43 && function <= 0x45) function = 0x4F;
            Ems(static_cast<uint16_t>(function << 8 | step[2]), step[3], handle);
            break;
        }
        default: CheckCounts(model); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One machine for every input (a boot costs more than the steps): each starts with the
    // handles the last one left freed and every physical page unmapped, as a fresh manager
    // has them.
    constexpr uint32_t kKilobytes = 4096;
    static const bool booted = [] {
        testing_support::MachineOptions options;
        options.ems = pc::EmsSetting{kKilobytes, 0x40};
        testing_support::BootTestMachine(options);
        return true;
    }();
    (void)booted;
    static Model model;
    for (const auto& [handle, pages] : model.handles) Ems(0x4500, 0, handle);
    for (uint16_t physical = 0; physical < kPhysicalPages; ++physical) {
        Ems(static_cast<uint16_t>(0x4400 | physical), 0xFFFF, 0);
    }
    model = Model{};
    model.total = kKilobytes / 16;
    CheckCounts(model);
    for (std::size_t i = 0; i + 4 <= size; i += 4) Step(model, data + i);
    CheckCounts(model);
    return 0;
}
