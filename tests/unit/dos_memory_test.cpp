#include "platform/dos/dos_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace err = pc::dos_error;

// A block as the tests write it: type, owner (P: the program, F: free, D: DOS), size.
struct Block {
    char type;
    char owner;
    uint16_t size;
    friend bool operator==(const Block&, const Block&) = default;
};

void PrintTo(const Block& b, std::ostream* os) { *os << b.type << b.owner << b.size; }

class DosMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::BootTestMachine(
            {.arguments = {"-N1", "/L"}, .environment = {"PCEXPRESS=C:\\PCE", "PATH=C:\\"}});
        psp = pc::CurrentPsp();
        const std::vector<Block> start = Chain();
        ASSERT_EQ(start.size(), 3u);
        env_size = start[0].size;
        free_size = start[2].size;
    }

    // The chain, walked from its first block and checked: whole, and each block's owner one
    // the tests know.
    std::vector<Block> Chain() {
        bool intact = false;
        std::vector<Block> blocks;
        for (const pc::MemoryBlock& b : pc::WalkMemoryChain(&intact)) {
            char owner = '?';
            if (b.owner == psp) owner = 'P';
            else if (b.owner == pc::mcb::kFree) owner = 'F';
            else if (b.owner == pc::mcb::kDos) owner = 'D';
            blocks.push_back({static_cast<char>(b.type), owner, b.size});
        }
        EXPECT_TRUE(intact);
        return blocks;
    }

    // The first paragraph past the environment and program blocks.
    uint16_t FirstFree() const {
        return static_cast<uint16_t>(pc::kFirstMcb + 1 + env_size + 1 + pc::kProgramParagraphs + 1);
    }

    uint16_t psp = 0;
    uint16_t env_size = 0;
    uint16_t free_size = 0;
};

TEST_F(DosMemoryTest, TheProgramStartsWithItsEnvironmentAndPspBelowOneFreeBlock) {
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'Z', 'F', free_size}}));
    EXPECT_EQ(pc::kFirstMcb + 1 + env_size + 1 + pc::kProgramParagraphs + 1 + free_size,
              pc::kArenaEnd);
    EXPECT_EQ(psp, pc::kFirstMcb + 1 + env_size + 1);
    bool intact;
    EXPECT_EQ(pc::WalkMemoryChain(&intact)[1].name, "KORVAIL");

    const uint16_t env = pc::PeekWord(psp, pc::psp::kEnvironment);
    EXPECT_EQ(env, pc::kFirstMcb + 1);
    std::string strings;
    for (uint16_t i = 0; i < env_size * 16; ++i) strings += char(pc::PeekByte(env, i));
    const std::string expected("PCEXPRESS=C:\\PCE\0PATH=C:\\\0\0\x01\0", 29);
    EXPECT_EQ(strings.substr(0, expected.size()), expected);
    // Then the program's full name: the current directory's (the host's working one).
    const std::string name = strings.substr(expected.size()).c_str();
    EXPECT_EQ(name.substr(0, 3), "C:\\");
    EXPECT_TRUE(name.ends_with("\\KORVAIL.EXE")) << name;

    EXPECT_EQ(pc::PeekWord(psp, 0), 0x20CD);
    EXPECT_EQ(pc::PeekWord(psp, pc::psp::kMemoryTop), psp + pc::kProgramParagraphs);
    std::string tail;
    for (uint8_t i = 0; i <= pc::PeekByte(psp, pc::psp::kCommandTail); ++i) {
        tail += char(pc::PeekByte(psp, uint16_t(pc::psp::kCommandTail + 1 + i)));
    }
    EXPECT_EQ(tail, " -N1 /L\r");
}

TEST_F(DosMemoryTest, AllocateFreeAndResizeKeepTheChainWhole) {
    const uint16_t base = FirstFree();
    const pc::Allocation a = pc::DosAllocate(0x100);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.segment, base);
    const pc::Allocation b = pc::DosAllocate(0x20);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.segment, base + 0x101);
    const uint16_t rest = free_size - 0x100 - 1 - 0x20 - 1;
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'M', 'P', 0x100},
                                           {'M', 'P', 0x20},
                                           {'Z', 'F', rest}}));

    // Freeing marks the block free; it is joined with its free neighbours when DOS next
    // looks for room.
    EXPECT_EQ(pc::DosFree(a.segment), err::kNone);
    EXPECT_EQ(Chain()[2], (Block{'M', 'F', 0x100}));
    const pc::Allocation c = pc::DosAllocate(0x40);  // first fit: in the freed block
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.segment, a.segment);
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'M', 'P', 0x40},
                                           {'M', 'F', 0x100 - 0x40 - 1},
                                           {'M', 'P', 0x20},
                                           {'Z', 'F', rest}}));

    // Shrinking leaves the rest free; growing takes free blocks that follow.
    ASSERT_TRUE(pc::DosResize(b.segment, 0x10).ok());
    EXPECT_EQ(Chain()[4], (Block{'M', 'P', 0x10}));
    EXPECT_EQ(Chain()[5], (Block{'Z', 'F', uint16_t(rest + 0x10)}));
    ASSERT_TRUE(pc::DosResize(c.segment, 0x100).ok());
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'M', 'P', 0x100},
                                           {'M', 'P', 0x10},
                                           {'Z', 'F', uint16_t(rest + 0x10)}}));
    EXPECT_EQ(pc::DosFree(b.segment), err::kNone);
    EXPECT_EQ(pc::DosFree(c.segment), err::kNone);
    ASSERT_TRUE(pc::DosAllocate(1).ok());  // joins everything free again
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'M', 'P', 1},
                                           {'Z', 'F', uint16_t(free_size - 2)}}));
}

TEST_F(DosMemoryTest, ARequestTooLargeIsRefusedWithTheLargestBlockFree) {
    const pc::Allocation all = pc::DosAllocate(0xFFFF);
    EXPECT_EQ(all.error, err::kNotEnoughMemory);
    EXPECT_EQ(all.largest, free_size);
    const pc::Allocation a = pc::DosAllocate(0x100);
    ASSERT_TRUE(a.ok());
    // A resize past the end of memory is refused, the block unchanged, with the size it
    // could have: its own and the free block after it.
    const pc::Allocation grown = pc::DosResize(a.segment, 0xFFFF);
    EXPECT_EQ(grown.error, err::kNotEnoughMemory);
    EXPECT_EQ(grown.largest, free_size);
    EXPECT_EQ(Chain()[2], (Block{'M', 'P', 0x100}));
    EXPECT_TRUE(pc::DosResize(a.segment, free_size).ok());
    EXPECT_EQ(Chain().back(), (Block{'Z', 'P', free_size}));
    EXPECT_EQ(pc::DosAllocate(0).error, err::kNotEnoughMemory);
}

TEST_F(DosMemoryTest, OnlyTheSegmentOfABlockIsABlockAndADamagedChainIsReported) {
    const pc::Allocation a = pc::DosAllocate(0x100);
    ASSERT_TRUE(a.ok());
    for (uint16_t wrong : {uint16_t(a.segment + 1), uint16_t(0x9000), uint16_t(0)}) {
        EXPECT_EQ(pc::DosFree(wrong), err::kInvalidBlock) << std::hex << wrong;
        EXPECT_EQ(pc::DosResize(wrong, 1).error, err::kInvalidBlock) << std::hex << wrong;
    }
    pc::PokeByte(uint16_t(a.segment - 1), pc::mcb::kType, 'X');  // a program ran over it
    EXPECT_EQ(pc::DosFree(a.segment), err::kArenaDamaged);
    EXPECT_EQ(pc::DosAllocate(1).error, err::kArenaDamaged);
    EXPECT_EQ(pc::DosResize(psp, 1).error, err::kArenaDamaged);
}

// The same calls through INT 21h: carry and error code in AX, the largest size in BX.
TEST_F(DosMemoryTest, TheInterruptAnswersAsDosDoes) {
    pc::Registers regs;
    regs.ax = 0x4800;
    regs.bx = 0xFFFF;
    pc::Intr(0x21, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ax, err::kNotEnoughMemory);
    EXPECT_EQ(regs.bx, free_size);

    regs = {};
    regs.ax = 0x4800;
    regs.bx = 0x10;
    pc::Intr(0x21, regs);
    ASSERT_FALSE(regs.carry());
    const uint16_t segment = regs.ax;
    EXPECT_EQ(segment, FirstFree());

    regs = {};
    regs.ax = 0x4A00;
    regs.es = segment;
    regs.bx = 0xFFFF;
    pc::Intr(0x21, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ax, err::kNotEnoughMemory);
    EXPECT_EQ(regs.bx, free_size);

    regs = {};
    regs.ax = 0x4900;
    regs.es = segment;
    pc::Intr(0x21, regs);
    EXPECT_FALSE(regs.carry());
    regs.ax = 0x4900;
    regs.es = uint16_t(segment + 3);
    pc::Intr(0x21, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ax, err::kInvalidBlock);

    regs = {};
    regs.ax = 0x6200;
    pc::Intr(0x21, regs);
    EXPECT_EQ(regs.bx, psp);
}

// A driver's handlers in a segment of its own, found through the vector by the signature
// beside the entry point, as a program checks for a resident driver.
TEST_F(DosMemoryTest, ADriverSegmentHoldsItsHandlersAndSignature) {
    const uint16_t segment = pc::AllocateDriverSegment(4, "SERIALDRV");
    ASSERT_NE(segment, 0);
    EXPECT_EQ(Chain(), (std::vector<Block>{{'M', 'P', env_size},
                                           {'M', 'P', pc::kProgramParagraphs},
                                           {'M', 'F', uint16_t(free_size - 5)},
                                           {'Z', 'D', 4}}));
    bool intact;
    EXPECT_EQ(pc::WalkMemoryChain(&intact).back().name, "SERIALDR");
    EXPECT_EQ(segment, pc::kArenaEnd - 4);  // at the top, out of the program's way

    static int calls = 0;
    calls = 0;
    pc::PokeWord(segment, 0x06, 0x1954);
    pc::SetIntVec(0x14, pc::PlaceHandler(
                            {segment, 0x0000}, +[](pc::Registers& r) {
                                ++calls;
                                r.ax = 0x1954;
                            }));
    const pc::FarPtr vector = pc::GetIntVec(0x14);
    EXPECT_EQ(vector, (pc::FarPtr{segment, 0}));
    EXPECT_EQ(pc::PeekWord(vector.segment, uint16_t(vector.offset + 6)), 0x1954);
    pc::Registers regs;
    pc::Intr(0x14, regs);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(regs.ax, 0x1954);
    // The same address written another way is the same code.
    pc::CallVector({uint16_t(segment - 1), 0x0010}, regs);
    EXPECT_EQ(calls, 2);
    // A program's first-fit allocation still comes from the bottom.
    EXPECT_EQ(pc::DosAllocate(0x10).segment, FirstFree());
}

}  // namespace
