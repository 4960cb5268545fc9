// Tick timers and delays. All supervision time is counted in BIOS timer ticks (about 18.2 a
// second) read from the tick count at 0040:006C, which starts again at 0 at midnight.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"

// Ticks from one midnight to the next.
constexpr int32_t kTicksPerDay = static_cast<int32_t>(pc::kTicksPerDay);

struct TickTimer {
    int32_t Start = 0;   // tick count when started
    int32_t Expiry = 0;  // Start plus the duration; may lie past kTicksPerDay
};

struct TimerState {
    pc::FarPtr TickCounter;  // the BIOS tick count
};
extern TimerState Timers;

// Points the unit at the BIOS tick count.
void InitTimers();

// One consistent reading of the 32-bit tick count.
int32_t ReadTickCount();

// 1675 ticks per 92 seconds.
int32_t TicksToSeconds(int32_t ticks);  // rounded to the nearest second
int32_t SecondsToTicks(int32_t seconds);

// Starting a timer asks the machine to wake when it expires, so that a wait on it sleeps.
void StartTimer(TickTimer& timer, int32_t ticks);  // at most one day
void StartTimerSeconds(TickTimer& timer, int32_t seconds);
bool TimerExpired(const TickTimer& timer);
int32_t ElapsedTicks(const TickTimer& timer);
int32_t ElapsedSeconds(const TickTimer& timer);
// Asks the machine to wake when ElapsedSeconds(timer) reaches seconds, for a wait that looks
// at a timer before it expires; at once when they have been reached.
void WakeAtElapsedSeconds(const TickTimer& timer, int32_t seconds);

void DelayTicks(int32_t ticks);
void DelayMs(uint16_t count);
