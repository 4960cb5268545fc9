#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/system.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::At;
using testing_support::BootTestMachine;

// A device with one register: each byte written raises an interrupt on vector 0x0B, whose
// acknowledgement presents that byte to the handler.
struct TestDevice : pc::IoDevice, pc::InterruptController {
    uint8_t latch = 0;
    std::deque<uint8_t> pending;
    uint8_t ReadPort(uint16_t) override { return latch; }
    void WritePort(uint16_t, uint8_t value) override { pending.push_back(value); }
    int AcknowledgeVector() override {
        if (pending.empty()) return -1;
        latch = pending.front();
        pending.pop_front();
        return 0x0B;
    }
};

TestDevice* device = nullptr;
std::vector<uint8_t> handled;
bool flag_inside_handler = true;

void TestHandler(pc::Registers&) {
    flag_inside_handler = pc::InterruptsEnabled();
    handled.push_back(device->latch);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        BootTestMachine();
        device = &dev;
        handled.clear();
        pc::AttachIo(0x300, 8, &dev);
        pc::SetInterruptController(&dev);
        pc::SetIntVec(0x0B, TestHandler);
    }
    TestDevice dev;
};

TEST_F(MachineTest, UnansweredPortReadsFF) {
    pc::SetInterruptController(nullptr);
    EXPECT_EQ(pc::InPort(0x2F8), 0xFF);
    EXPECT_EQ(pc::InPort(0x307), 0x00);
    pc::DetachIo(&dev);
    EXPECT_EQ(pc::InPort(0x300), 0xFF);
}

TEST_F(MachineTest, InterruptDeliveredAtTheNextBoundaryWithTheFlagClearInside) {
    pc::OutPort(0x300, 0x41);
    ASSERT_EQ(handled, std::vector<uint8_t>{0x41});
    EXPECT_FALSE(flag_inside_handler);
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(MachineTest, InterruptHeldWhileTheFlagIsClear) {
    {
        pc::InterruptsOff guard;
        pc::OutPort(0x300, 1);
        pc::OutPort(0x300, 2);
        pc::InstructionBoundary();
        EXPECT_TRUE(handled.empty());
    }
    // Leaving the guard is an STI: both pending interrupts are taken in order.
    EXPECT_EQ(handled, (std::vector<uint8_t>{1, 2}));
}

TEST_F(MachineTest, GuardsNestAndRestoreTheOuterState) {
    pc::DisableInterrupts();
    {
        pc::InterruptsOff guard;
        EXPECT_FALSE(pc::InterruptsEnabled());
    }
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::EnableInterrupts();
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(MachineTest, VectorsCanBeSavedReplacedAndChained) {
    static int calls = 0;
    static pc::FarPtr previous;
    calls = 0;
    previous = pc::GetIntVec(0x0B);
    pc::SetIntVec(
        0x0B, +[](pc::Registers& r) {
            ++calls;
            pc::CallVector(previous, r);
        });
    pc::OutPort(0x300, 7);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handled, std::vector<uint8_t>{7});
    pc::SetIntVec(0x0B, previous);
    pc::OutPort(0x300, 8);
    EXPECT_EQ(calls, 1);
}

TEST_F(MachineTest, UnhookedVectorIsAnIret) {
    pc::Registers regs;
    regs.ax = 0x1234;
    pc::Intr(0x60, regs);
    EXPECT_EQ(regs.ax, 0x1234);
}

TEST(Memory, WordsAreLittleEndianAndTheSpaceWrapsAtOneMegabyte) {
    BootTestMachine();
    pc::PokeDword(0x0040, 0x006C, 0x01020304);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x006C), 0x04);
    EXPECT_EQ(pc::PeekWord(0x0040, 0x006E), 0x0102);
    pc::PokeByte(0xFFFF, 0x0010, 0xAB);  // FFFF:0010 is linear 0 on an 8086
    EXPECT_EQ(pc::PeekByte(0, 0), 0xAB);
    EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), 0xFC);  // model byte
}

TEST(Clock, CalendarRoundTripsAndKnowsTheWeekday) {
    struct Row {
        int y, m, d, dow;
    } rows[] = {{1996, 12, 1, 0}, {2000, 2, 29, 2}, {1980, 1, 1, 2}, {2026, 12, 23, 3}};
    for (const Row& r : rows) {
        pc::DateTime dt = pc::ClockDateTime(At(r.y, r.m, r.d, 13, 45, 30));
        EXPECT_EQ(dt.year, r.y);
        EXPECT_EQ(dt.month, r.m);
        EXPECT_EQ(dt.day, r.d);
        EXPECT_EQ(dt.day_of_week, r.dow) << r.y << "-" << r.m << "-" << r.d;
        EXPECT_EQ(dt.hour, 13);
        EXPECT_EQ(dt.minute, 45);
        EXPECT_EQ(dt.second, 30);
    }
}

TEST(Clock, ParsesTheSettingForm) {
    int64_t us = 0;
    EXPECT_TRUE(pc::ParseClockTime("2026-12-23T23:59:50", &us));
    EXPECT_EQ(us, At(2026, 12, 23, 23, 59, 50));
    EXPECT_TRUE(pc::ParseClockTime("1996-12-01 09:05", &us));
    EXPECT_EQ(us, At(1996, 12, 1, 9, 5, 0));
    for (const char* bad : {"", "2026-12-23", "2026-13-01T00:00", "2026-12-23T24:00",
                            "2026-12-23X10:00", "2026-12-23T10:00:00junk"}) {
        EXPECT_FALSE(pc::ParseClockTime(bad, &us)) << bad;
    }
}

// A day the calendar does not have is refused, not moved on to the next one.
TEST(Clock, RefusesDaysTheMonthDoesNotHave) {
    int64_t us = 0;
    for (const char* impossible : {"2026-02-29T10:00", "2100-02-29T10:00", "2026-04-31T10:00",
                                   "2026-06-31 10:00", "2026-01-32T10:00"}) {
        EXPECT_FALSE(pc::ParseClockTime(impossible, &us)) << impossible;
    }
    const struct {
        const char* text;
        int year, month, day;
    } possible[] = {{"2028-02-29T10:00", 2028, 2, 29},
                    {"2000-02-29T10:00", 2000, 2, 29},
                    {"2026-02-28T10:00", 2026, 2, 28},
                    {"2026-04-30T10:00", 2026, 4, 30},
                    {"2026-12-31T10:00", 2026, 12, 31}};
    for (const auto& p : possible) {
        ASSERT_TRUE(pc::ParseClockTime(p.text, &us)) << p.text;
        EXPECT_EQ(us, At(p.year, p.month, p.day, 10, 0, 0)) << p.text;
    }
}

TEST(Clock, TheSettingRefusesAnImpossibleDateAsOtherBadValues) {
    pc::MachineSettings settings;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pc::ReadSettings({"TAVRIN_CLOCK=2026-02-29T10:00"}, "korvail", &settings));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TAVRIN_CLOCK"), std::string::npos);
    EXPECT_FALSE(settings.virtual_clock);
    EXPECT_TRUE(pc::ReadSettings({"TAVRIN_CLOCK=2028-02-29T10:00"}, "korvail", &settings));
    EXPECT_TRUE(settings.virtual_clock);
    EXPECT_EQ(settings.virtual_start_us, At(2028, 2, 29, 10, 0, 0));
}

TEST(Ticks, CountADayAndRestartAtMidnight) {
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 0, 0, 0)), 0u);
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 0, 0, 10)), 182u);  // 18.2 a second
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 23, 59, 59) + 999999), pc::kTicksPerDay - 1);
    const int64_t t = At(2026, 1, 1, 12, 0, 0);
    const int64_t next = pc::NextTickUs(t);
    EXPECT_EQ(pc::TicksAt(next), pc::TicksAt(t) + 1);
    EXPECT_EQ(pc::TicksAt(next - 1), pc::TicksAt(t));
}

TEST(Ticks, EachTickStartsAtTheFirstMicrosecondThatCountsIt) {
    const int64_t day = At(2026, 1, 1, 0, 0, 0);
    for (uint32_t ticks : {1u, 182u, 786520u, pc::kTicksPerDay - 1}) {
        const int64_t start = pc::TickStartUs(day, ticks);
        EXPECT_EQ(pc::TicksAt(start), ticks);
        EXPECT_EQ(pc::TicksAt(start - 1), ticks - 1);
    }
    EXPECT_EQ(pc::TickStartUs(day, 0), day);
    EXPECT_EQ(pc::TickStartUs(day, pc::kTicksPerDay), At(2026, 1, 2, 0, 0, 0));
}

TEST(Ticks, TheBiosCountFollowsTheVirtualClockAcrossMidnight) {
    BootTestMachine({.clock_us = At(2026, 12, 23, 23, 59, 59)});
    pc::InstructionBoundary();
    const uint32_t before = pc::PeekDword(0x0040, 0x006C);
    EXPECT_GT(before, pc::kTicksPerDay - 20);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x0070), 0);
    pc::AdvanceVirtualClock(2'000'000);
    pc::InstructionBoundary();
    EXPECT_LT(pc::PeekDword(0x0040, 0x006C), 20u);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x0070), 1);
}

TEST(Idle, OnTheVirtualClockJumpsToTheNextTick) {
    BootTestMachine();
    pc::InstructionBoundary();
    const uint32_t ticks = pc::PeekDword(0x0040, 0x006C);
    pc::Idle();
    EXPECT_EQ(pc::PeekDword(0x0040, 0x006C), ticks + 1);
    const int64_t start = pc::ClockNowUs();
    pc::SleepUntilUs(start + 3'000'000);
    EXPECT_EQ(pc::ClockNowUs(), start + 3'000'000);
}

}  // namespace

namespace {

TEST(Idle, AKeyInTheTypeAheadEndsTheIdleCallButNotAPause) {
    testing_support::BootTestMachine();
    pc::PushKey(0x1E61);
    const int64_t start = pc::ClockNowUs();
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);  // input has arrived: no time passes
    pc::SleepUntilUs(start + 500'000);
    EXPECT_EQ(pc::ClockNowUs(), start + 500'000);
}

TEST(Idle, AfterTakingInputAFewIdleCallsReturnAtOnce) {
    testing_support::BootTestMachine();
    pc::NoteInputTaken();
    const int64_t start = pc::ClockNowUs();
    for (int i = 0; i < 4; ++i) pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);
    pc::Idle();  // then it waits again
    EXPECT_GT(pc::ClockNowUs(), start);
}

}  // namespace
