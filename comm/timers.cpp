#include "comm/timers.h"

#include <algorithm>

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"

TimerState Timers;

namespace {

constexpr int64_t kTicksPer92Seconds = 1675;

// Asks the machine to wake once the count has gone on by ticks from where it stands now.
void WakeInTicks(int32_t ticks) {
    const int64_t now = pc::ClockNowUs();
    pc::WakeAt(pc::ClockAtTicksUs(now, int64_t{pc::TicksAt(now)} + ticks));
}

}  // namespace

void InitTimers() {
    // There is no delay loop to calibrate: millisecond waits sleep on the machine's clock, so
    // start-up does not block for two ticks measuring one.
    Timers = TimerState{};
    Timers.TickCounter = pc::FarPtr{pc::bda::kSegment, pc::bda::kTicks};
}

int32_t ReadTickCount() {
    // Reading memory is an instruction too: let the machine bring the count up to date first.
    pc::InstructionBoundary();
    // The timer interrupt may change the count between its two halves; read them as one.
    pc::InterruptsOff off;
    return static_cast<int32_t>(
        pc::PeekDword(Timers.TickCounter.segment, Timers.TickCounter.offset));
}

int32_t TicksToSeconds(int32_t ticks) {
    return static_cast<int32_t>((int64_t{ticks} + 9) * 92 / kTicksPer92Seconds);
}

int32_t SecondsToTicks(int32_t seconds) {
    return static_cast<int32_t>(int64_t{seconds} * kTicksPer92Seconds / 92);
}

void StartTimer(TickTimer& timer, int32_t ticks) {
    if (ticks > kTicksPerDay) ticks = kTicksPerDay;
    timer.Start = ReadTickCount();
    timer.Expiry = timer.Start + ticks;
    WakeInTicks(ticks + 1);  // the count is past the expiry then
}

void WakeAtElapsedSeconds(const TickTimer& timer, int32_t seconds) {
    // The fewest ticks that TicksToSeconds rounds up to seconds.
    const int64_t needed = (int64_t{seconds} * kTicksPer92Seconds + 91) / 92 - 9;
    const int64_t left = needed - ElapsedTicks(timer);
    WakeInTicks(static_cast<int32_t>(std::clamp<int64_t>(left, 0, kTicksPerDay)));
}

void StartTimerSeconds(TickTimer& timer, int32_t seconds) {
    StartTimer(timer, SecondsToTicks(seconds));
}

bool TimerExpired(const TickTimer& timer) {
    const int32_t now = ReadTickCount();
    if (now > timer.Expiry) return true;
    if (now >= timer.Start) return false;
    // The count has started again at midnight since the timer was started.
    return now + kTicksPerDay > timer.Expiry;
}

int32_t ElapsedTicks(const TickTimer& timer) {
    const int32_t now = ReadTickCount();
    if (now >= timer.Start) return now - timer.Start;
    return kTicksPerDay - timer.Start + now;
}

int32_t ElapsedSeconds(const TickTimer& timer) { return TicksToSeconds(ElapsedTicks(timer)); }

void DelayTicks(int32_t ticks) {
    if (ticks <= 0) return;
    TickTimer timer;
    StartTimer(timer, ticks);
    // The host must never spin: between looks at the count the machine sleeps until the next
    // tick, which on the virtual clock is a jump to it.
    while (!TimerExpired(timer)) pc::SleepUntilUs(pc::NextTickUs(pc::ClockNowUs()));
}

void DelayMs(uint16_t count) {
    if (count == 0) return;
    // A wait on the machine's clock instead of a calibrated busy loop: the same length, but the
    // process sleeps meanwhile.
    pc::SleepUntilUs(pc::ClockNowUs() + int64_t{count} * 1000);
}
