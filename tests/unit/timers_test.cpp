#include "comm/timers.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::At;

const int64_t kDayStart = At(2026, 12, 23, 0, 0, 0);
const int64_t kNextDayStart = At(2026, 12, 24, 0, 0, 0);

// The virtual clock only moves forward: each test starts at midnight and sets later ticks.
class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::BootTestMachine({.clock_us = kDayStart});
        InitTimers();
    }
    static void SetTick(int64_t day_start, int64_t ticks) {
        pc::SetVirtualClock(pc::TickStartUs(day_start, ticks));
    }
};

TEST(TimerConversions, TicksAndSecondsAtTheirRatio) {
    struct Row {
        int32_t ticks;
        int32_t seconds;
    };
    // (ticks + 9) * 92 div 1675: nearest whole second.
    const Row to_seconds[] = {{0, 0},
                              {8, 0},
                              {9, 0},
                              {10, 1},
                              {18, 1},
                              {27, 1},
                              {28, 2},
                              {1675, 92},
                              {3269, 180},
                              {3268, 179},
                              {2176, 120},
                              {2175, 119},
                              {kTicksPerDay, 86400}};
    for (const Row& row : to_seconds) {
        EXPECT_EQ(TicksToSeconds(row.ticks), row.seconds) << "ticks " << row.ticks;
    }
    // seconds * 1675 div 92.
    const Row to_ticks[] = {{0, 0},      {18, 1},     {36, 2},         {1675, 92},
                            {3277, 180}, {2184, 120}, {1573043, 86400}};
    for (const Row& row : to_ticks) {
        EXPECT_EQ(SecondsToTicks(row.seconds), row.ticks) << "seconds " << row.seconds;
    }
}

TEST_F(TimersTest, ReadsTheBiosTickCountUpToDate) {
    SetTick(kDayStart, 1000);
    EXPECT_EQ(ReadTickCount(), 1000);
    // Moved on by the clock alone: the read itself brings the count up to date.
    pc::AdvanceVirtualClock(pc::TickStartUs(kDayStart, 1005) - pc::TickStartUs(kDayStart, 1000));
    EXPECT_EQ(ReadTickCount(), 1005);
    EXPECT_EQ(static_cast<int32_t>(pc::PeekDword(pc::bda::kSegment, pc::bda::kTicks)), 1005);
}

TEST_F(TimersTest, ReadLeavesTheInterruptFlagAsItWas) {
    ReadTickCount();
    EXPECT_TRUE(pc::InterruptsEnabled());
    pc::DisableInterrupts();
    ReadTickCount();
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::EnableInterrupts();
}

TEST_F(TimersTest, StartTimerCapsTheDurationAtOneDay) {
    SetTick(kDayStart, 500);
    TickTimer timer;
    StartTimer(timer, 2000000);
    EXPECT_EQ(timer.Start, 500);
    EXPECT_EQ(timer.Expiry, 500 + kTicksPerDay);
    StartTimer(timer, -5);  // used unchanged
    EXPECT_EQ(timer.Expiry, 495);
    StartTimerSeconds(timer, 180);
    EXPECT_EQ(timer.Expiry - timer.Start, 3277);
}

TEST_F(TimersTest, TimerAcrossMidnightExpiresAfterTheRightTick) {
    SetTick(kDayStart, 1573030);
    TickTimer timer;
    StartTimer(timer, 36);
    EXPECT_EQ(timer.Expiry, 1573066);

    struct Row {
        int64_t day_start;
        int64_t ticks;
        bool expired;
        int32_t elapsed;
    } rows[] = {
        {kDayStart, 1573030, false, 0},  {kDayStart, 1573039, false, 9},
        {kNextDayStart, 0, false, 10},   {kNextDayStart, 25, false, 35},
        {kNextDayStart, 26, false, 36},  {kNextDayStart, 27, true, 37},
        {kNextDayStart, 400, true, 410},
    };
    for (const Row& row : rows) {
        SetTick(row.day_start, row.ticks);
        EXPECT_EQ(TimerExpired(timer), row.expired) << "tick " << row.ticks;
        EXPECT_EQ(ElapsedTicks(timer), row.elapsed) << "tick " << row.ticks;
    }
}

// A wait that gives its time away sleeps until the timer runs out, not a tick at a time,
// also when the count starts again at midnight meanwhile.
TEST_F(TimersTest, AWaitOnATimerSleepsUntilItExpires) {
    for (const auto& [from, ticks, to] :
         {std::tuple{int64_t{7000}, 100, pc::TickStartUs(kDayStart, 7101)},
          std::tuple{int64_t{1573030}, 36, pc::TickStartUs(kNextDayStart, 27)}}) {
        SetUp();  // a fresh machine, not one that has just woken
        SetTick(kDayStart, from);
        TickTimer timer;
        StartTimer(timer, ticks);
        int idle_calls = 0;
        while (!TimerExpired(timer)) {
            pc::Idle();
            ++idle_calls;
        }
        EXPECT_EQ(idle_calls, 1) << from;
        EXPECT_EQ(pc::ClockNowUs(), to) << from;
    }
}

TEST_F(TimersTest, AWakeComesWhenTheElapsedSecondsAreReached) {
    SetTick(kDayStart, 5000);
    TickTimer timer;
    StartTimerSeconds(timer, 180);
    WakeAtElapsedSeconds(timer, 120);
    pc::Idle();
    EXPECT_EQ(ElapsedSeconds(timer), 120);
    EXPECT_EQ(TicksToSeconds(ElapsedTicks(timer) - 1), 119);  // not a tick later than needed
    pc::Idle();                                               // the program's look after its wake
    // Seconds already reached: the program looks again at once.
    const int64_t reached_at = pc::ClockNowUs();
    WakeAtElapsedSeconds(timer, 60);
    pc::Idle();
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), reached_at);
    pc::Idle();  // then on to the expiry
    EXPECT_EQ(TimerExpired(timer), true);
}

TEST_F(TimersTest, ZeroTickTimerExpiresOnceTheCountMoves) {
    SetTick(kDayStart, 7000);
    TickTimer timer;
    StartTimer(timer, 0);
    EXPECT_FALSE(TimerExpired(timer));
    SetTick(kDayStart, 7001);
    EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TimersTest, ElapsedSecondsRoundsTicks) {
    SetTick(kDayStart, 10000);
    TickTimer timer;
    StartTimerSeconds(timer, 180);
    SetTick(kDayStart, 10000 + 2175);
    EXPECT_EQ(ElapsedSeconds(timer), 119);
    SetTick(kDayStart, 10000 + 2176);
    EXPECT_EQ(ElapsedSeconds(timer), 120);
}

TEST_F(TimersTest, DelayTicksWaitsOnTheClock) {
    SetTick(kDayStart, 2000);
    DelayTicks(18);
    EXPECT_EQ(ReadTickCount(), 2019);  // expired: the count is past Start + 18
    const int64_t before = pc::ClockNowUs();
    DelayTicks(0);
    DelayTicks(-3);
    EXPECT_EQ(pc::ClockNowUs(), before);
}

TEST_F(TimersTest, DelayTicksAcrossMidnight) {
    SetTick(kDayStart, 1573030);
    DelayTicks(36);
    EXPECT_EQ(ReadTickCount(), 27);
    EXPECT_GE(pc::ClockNowUs(), kNextDayStart);
}

TEST_F(TimersTest, DelayMsSleepsExactlyOnTheVirtualClock) {
    const int64_t before = pc::ClockNowUs();
    DelayMs(250);
    EXPECT_EQ(pc::ClockNowUs() - before, 250000);
    DelayMs(0);
    EXPECT_EQ(pc::ClockNowUs() - before, 250000);
    DelayMs(65535);
    EXPECT_EQ(pc::ClockNowUs() - before, 250000 + 65535000);
}

}  // namespace
