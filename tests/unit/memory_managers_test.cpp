// Expanded memory through INT 67h and extended memory through the XMS driver's far entry,
// each as its setting makes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/boot/system.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/expanded_memory.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace {

using pc::Registers;

void Boot(const std::vector<std::string>& environment) {
    pc::MachineSettings settings;
    ASSERT_TRUE(pc::ReadSettings(environment, "test", &settings));
    settings.console = pc::ConsoleKind::None;
    settings.virtual_clock = true;
    pc::BootMachine(settings, {}, {});
}

Registers Ems(Registers regs) {
    pc::Intr(0x67, regs);
    return regs;
}

std::string SignatureAtTheVector() {
    const pc::FarPtr vector = pc::GetIntVec(0x67);
    std::string name;
    for (uint16_t i = 0; i < 8; ++i) {
        name += static_cast<char>(pc::PeekByte(vector.segment, static_cast<uint16_t>(0x0A + i)));
    }
    return name;
}

TEST(Ems, AbsentUnlessSet) {
    Boot({});
    EXPECT_NE(SignatureAtTheVector(), "EMMXXXX0");
    Boot({"TAVRIN_EMS=off"});
    EXPECT_NE(SignatureAtTheVector(), "EMMXXXX0");
}

TEST(Ems, SettingsGiveSizeAndVersion) {
    struct Case {
        const char* value;
        uint16_t pages;
        uint8_t version;
    };
    const Case cases[] = {{"1024", 64, 0x40}, {"2048,3.2", 128, 0x32}, {"64,2.0", 4, 0x20}};
    for (const Case& c : cases) {
        Boot({std::string("TAVRIN_EMS=") + c.value});
        EXPECT_EQ(SignatureAtTheVector(), "EMMXXXX0") << c.value;
        EXPECT_EQ(Ems({.ax = 0x4000}).ah(), 0) << c.value;
        const Registers frame = Ems({.ax = 0x4100});
        EXPECT_EQ(frame.ah(), 0);
        EXPECT_EQ(frame.bx, pc::kEmsPageFrame);
        const Registers pages = Ems({.ax = 0x4200});
        EXPECT_EQ(pages.bx, c.pages) << c.value;
        EXPECT_EQ(pages.dx, c.pages) << c.value;
        EXPECT_EQ(Ems({.ax = 0x4600}).al(), c.version) << c.value;
    }
    for (const char* bad : {"1024,3", "abc", "0", "1024,x.y", "99999", "off,3.2"}) {
        pc::MachineSettings settings;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pc::ReadSettings({std::string("TAVRIN_EMS=") + bad}, "test", &settings))
            << bad;
        testing::internal::GetCapturedStderr();
    }
}

TEST(Ems, TheDriverLivesInABlockOfItsOwn) {
    Boot({"TAVRIN_EMS=1024"});
    bool intact = false;
    const std::vector<pc::MemoryBlock> chain = pc::WalkMemoryChain(&intact);
    ASSERT_TRUE(intact);
    EXPECT_EQ(chain.back().name, "EMMXXXX0");
    EXPECT_EQ(chain.back().owner, pc::mcb::kDos);
    EXPECT_EQ(chain.back().segment(), pc::GetIntVec(0x67).segment);
}

TEST(Ems, PagesKeepWhatWasWrittenThroughTheFrame) {
    Boot({"TAVRIN_EMS=1024"});
    const Registers allocated = Ems({.ax = 0x4300, .bx = 3});
    ASSERT_EQ(allocated.ah(), 0);
    const uint16_t handle = allocated.dx;
    EXPECT_EQ(Ems({.ax = 0x4200}).bx, 61);
    auto fill = [](uint8_t seed) {
        for (uint32_t i = 0; i < pc::kEmsPageBytes; ++i) {
            pc::PokeByte(pc::kEmsPageFrame, static_cast<uint16_t>(i),
                         static_cast<uint8_t>(i * 7 + seed));
        }
    };
    auto holds = [](uint8_t seed) {
        for (uint32_t i = 0; i < pc::kEmsPageBytes; ++i) {
            if (pc::PeekByte(pc::kEmsPageFrame, static_cast<uint16_t>(i)) !=
                static_cast<uint8_t>(i * 7 + seed)) {
                return false;
            }
        }
        return true;
    };
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(Ems({.ax = 0x4400, .bx = page, .dx = handle}).ah(), 0);
        fill(static_cast<uint8_t>(page + 1));
    }
    ASSERT_EQ(Ems({.ax = 0x4400, .bx = 0xFFFF, .dx = handle}).ah(), 0);
    for (uint16_t page : {uint16_t{1}, uint16_t{0}, uint16_t{2}}) {
        ASSERT_EQ(Ems({.ax = 0x4400, .bx = page, .dx = handle}).ah(), 0);
        EXPECT_TRUE(holds(static_cast<uint8_t>(page + 1))) << page;
    }
    EXPECT_EQ(Ems({.ax = 0x4500, .dx = handle}).ah(), 0);
    EXPECT_EQ(Ems({.ax = 0x4200}).bx, 64);
}

TEST(Ems, ErrorsAreTheManagersCodes) {
    Boot({"TAVRIN_EMS=1024"});
    const uint16_t handle = Ems({.ax = 0x4300, .bx = 60}).dx;
    struct Case {
        const char* what;
        Registers in;
        uint8_t status;
    };
    const Case cases[] = {
        {"no pages", {.ax = 0x4300, .bx = 0}, 0x89},
        {"more than there are", {.ax = 0x4300, .bx = 65}, 0x87},
        {"more than are free", {.ax = 0x4300, .bx = 5}, 0x88},
        {"map with a bad handle", {.ax = 0x4400, .bx = 0, .dx = 77}, 0x83},
        {"a logical page past the handle's", {.ax = 0x4400, .bx = 60, .dx = handle}, 0x8A},
        {"a physical page past the frame", {.ax = 0x4404, .bx = 0, .dx = handle}, 0x8B},
        {"free a bad handle", {.ax = 0x4500, .dx = 77}, 0x83},
        {"an unknown function", {.ax = 0x3F00}, 0x84},
    };
    for (const Case& c : cases) EXPECT_EQ(Ems(c.in).ah(), c.status) << c.what;
}

// XMS.

Registers Xms(Registers regs) {
    Registers found{.ax = 0x4310};
    pc::Intr(0x2F, found);
    pc::CallFar({found.es, found.bx}, regs);
    return regs;
}

constexpr uint16_t kMoveSegment = 0x2000;
constexpr uint16_t kData = 0x3000;

// Writes a move structure at kMoveSegment:0 and calls function 0Bh.
Registers MoveBytes(uint32_t length, uint16_t source, uint32_t source_offset, uint16_t destination,
                    uint32_t destination_offset) {
    pc::PokeDword(kMoveSegment, 0, length);
    pc::PokeWord(kMoveSegment, 4, source);
    pc::PokeDword(kMoveSegment, 6, source_offset);
    pc::PokeWord(kMoveSegment, 10, destination);
    pc::PokeDword(kMoveSegment, 12, destination_offset);
    return Xms({.ax = 0x0B00, .si = 0, .ds = kMoveSegment});
}

TEST(Xms, FoundThroughTheMultiplexInterruptAsSet) {
    struct Case {
        const char* setting;  // nullptr: not set
        bool present;
        uint16_t free_kb;
    };
    const Case cases[] = {
        {nullptr, true, 4096}, {"TAVRIN_XMS=off", false, 0}, {"TAVRIN_XMS=640", true, 640}};
    for (const Case& c : cases) {
        Boot(c.setting ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
        Registers installed{.ax = 0x4300};
        pc::Intr(0x2F, installed);
        EXPECT_EQ(installed.al() == 0x80, c.present) << c.setting;
        if (!c.present) continue;
        EXPECT_EQ(Xms({.ax = 0x0000}).ax, 0x0300);
        const Registers free = Xms({.ax = 0x0800});
        EXPECT_EQ(free.ax, c.free_kb);
        EXPECT_EQ(free.dx, c.free_kb);
    }
}

TEST(Xms, MovesRoundTripByteForByte) {
    Boot({});
    const Registers allocated = Xms({.ax = 0x0900, .dx = 64});
    ASSERT_EQ(allocated.ax, 1);
    const uint16_t handle = allocated.dx;
    EXPECT_EQ(Xms({.ax = 0x0800}).dx, 4096 - 64);
    constexpr uint32_t kLength = 40000;
    std::vector<uint8_t> original(kLength);
    for (uint32_t i = 0; i < kLength; ++i) {
        original[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        *pc::MemoryAt(pc::Linear(kData, 0) + i) = original[i];
    }
    ASSERT_EQ(MoveBytes(kLength, 0, uint32_t{kData} << 16, handle, 1000).ax, 1);
    for (uint32_t i = 0; i < kLength; ++i) *pc::MemoryAt(pc::Linear(kData, 0) + i) = 0;
    // Back to another address, given with a segment and an offset as a program would.
    ASSERT_EQ(MoveBytes(kLength, handle, 1000, 0, uint32_t{kData + 0x100} << 16 | 0x10).ax, 1);
    for (uint32_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(*pc::MemoryAt(pc::Linear(kData + 0x100, 0x10) + i), original[i]) << i;
    }
    EXPECT_EQ(Xms({.ax = 0x0A00, .dx = handle}).ax, 1);
    EXPECT_EQ(Xms({.ax = 0x0800}).dx, 4096);
}

TEST(Xms, ErrorsComeInBl) {
    Boot({"TAVRIN_XMS=128"});
    const uint16_t handle = Xms({.ax = 0x0900, .dx = 64}).dx;
    struct Case {
        const char* what;
        Registers out;
        uint8_t error;
    };
    const Case cases[] = {
        {"more than is free", Xms({.ax = 0x0900, .dx = 65}), 0xA0},
        {"free a bad handle", Xms({.ax = 0x0A00, .dx = 9}), 0xA2},
        {"an odd length", MoveBytes(3, 0, 0, handle, 0), 0xA7},
        {"a bad source handle", MoveBytes(2, 9, 0, handle, 0), 0xA3},
        {"a source offset past the block", MoveBytes(2, handle, 65537, 0, 0), 0xA4},
        {"a bad destination handle", MoveBytes(2, 0, 0, 9, 0), 0xA5},
        {"a destination offset past the block", MoveBytes(2, 0, 0, handle, 65537), 0xA6},
        {"a length past the block", MoveBytes(16, 0, 0, handle, 65530), 0xA7},
        {"an unknown function", Xms({.ax = 0x7700}), 0x80},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out.ax, 0) << c.what;
        EXPECT_EQ(c.out.bl(), c.error) << c.what;
    }
}

// A far call to an address without a native routine returns at once, as a RETF there would.
bool enabled_inside = false;
void Twice(Registers& regs) {
    enabled_inside = pc::InterruptsEnabled();
    regs.ax = static_cast<uint16_t>(regs.ax * 2);
}

TEST(CallFar, RunsTheNativeRoutineAtTheAddress) {
    Boot({});
    const pc::FarPtr routine = pc::PlaceHandler({0x5000, 0x0010}, Twice);
    Registers regs{.ax = 21};
    pc::CallFar(routine, regs);
    EXPECT_EQ(regs.ax, 42);
    pc::CallFar({0x5000, 0x0020}, regs);
    EXPECT_EQ(regs.ax, 42);
    EXPECT_TRUE(enabled_inside) << "a far call leaves the interrupt flag as it is, unlike INT";
}

void Thrice(Registers& regs) { regs.ax = static_cast<uint16_t>(regs.ax * 3); }

// The routine found at an address is the one placed there last, however often the one before
// was called.
TEST(CallFar, RunsTheRoutinePlacedThereLast) {
    Boot({});
    pc::PlaceHandler({0x5000, 0x0010}, Twice);
    pc::PlaceHandler({0x6000, 0x0010}, Thrice);
    Registers regs{.ax = 1};
    pc::CallFar({0x5000, 0x0010}, regs);
    pc::CallFar({0x6000, 0x0010}, regs);
    pc::CallFar({0x5000, 0x0010}, regs);
    EXPECT_EQ(regs.ax, 12);
    pc::PlaceHandler({0x5000, 0x0010}, Thrice);
    pc::CallFar({0x5000, 0x0010}, regs);
    EXPECT_EQ(regs.ax, 36);
}

}  // namespace
