#include "platform/pc/idle.h"

#include <poll.h>

#include <algorithm>
#include <set>

#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/scoped_value.h"

namespace pc {

namespace {

// The idle calls just ahead that return at once rather than sleep: the program has something
// to look at first. The kit gives its time away in pairs of idle calls and looks between the
// pairs, so each reason keeps awake as many calls as it takes the program to get to its look;
// a reason never cuts short what another one asked for.
class AwakeIdleCalls {
public:
    // Something fell due (a device timer, a wake, input a host brought in): the other call of
    // the time slice returns at once, so that the program looks before it sleeps again.
    static constexpr int kAfterSomethingFellDue = 1;
    // An interrupt handler ran (a byte into a ring, room made in one, a carrier gone), perhaps
    // at the boundary of the very slice being given away: neither call of the next slice sleeps.
    static constexpr int kAfterAHandlerRan = 2;
    // The program took a key and is answering it: its next two slices do not sleep, or the
    // slice in the pass that took the key would hold the answer back until the next tick
    // (55 ms a key).
    static constexpr int kAfterInputTaken = 4;

    void KeepAwake(int idle_calls) { left_ = std::max(left_, idle_calls); }
    // The longest reason replaces what was owed, which it can only lengthen: a key taken is
    // noted at every read, where a plain store is the cheapest.
    void KeepAwakeAfterInputTaken() { left_ = kAfterInputTaken; }
    bool any() const { return left_ > 0; }
    void SpendOne() {
        if (left_ > 0) --left_;
    }
    void Clear() { left_ = 0; }

private:
    int left_ = 0;
};
static_assert(AwakeIdleCalls::kAfterInputTaken >= AwakeIdleCalls::kAfterAHandlerRan &&
              AwakeIdleCalls::kAfterInputTaken >= AwakeIdleCalls::kAfterSomethingFellDue);

struct IdleState {
    AwakeIdleCalls awake;
    std::set<int64_t> wakes;  // clock times the program asked to be woken at
};
IdleState idle;

// The earliest future time something will happen: a device timer, a host device's deadline,
// a wake the program asked for, the limit; the next tick when none is pending. A host
// deadline already past is served with a pump at once and the hosts are asked again; one
// that still names a past time is not waited for, so that it cannot stop the clock. That pump
// may bring input, which *arrived* tells, and may arm a timer (a UART's character time-out for
// the bytes it took), so the timers are looked at after it.
int64_t NextWakeUs(int64_t now, int64_t limit_us, bool* arrived) {
    bool past = false;
    int64_t hosts = detail::EarliestHostDeadline(now, &past);
    *arrived = false;
    if (past) {
        *arrived = detail::PollHosts(0);
        hosts = detail::EarliestHostDeadline(now, &past);
    }
    int64_t wake = std::min({detail::EarliestDeviceTimerUs(), limit_us, hosts});
    if (!idle.wakes.empty()) wake = std::min(wake, *idle.wakes.begin());
    return wake == INT64_MAX ? NextTickUs(now) : wake;
}

// Drops the wakes the clock has reached; true when there were any.
bool TakeWakesUntil(int64_t now) {
    const auto reached = idle.wakes.upper_bound(now);
    if (reached == idle.wakes.begin()) return false;
    idle.wakes.erase(idle.wakes.begin(), reached);
    return true;
}

// Serves what has fallen due: device timers, and wakes the program asked for.
bool ServeWhatIsDue() {
    const int64_t now = ClockNowUs();
    const bool served = detail::ServeDeviceTimers(now);
    return TakeWakesUntil(now) || served;
}

void LetTheProgramLook() { idle.awake.KeepAwake(AwakeIdleCalls::kAfterSomethingFellDue); }

}  // namespace

void detail::LetTheProgramLookBeforeItsNextTimeSlice() {
    idle.awake.KeepAwake(AwakeIdleCalls::kAfterAHandlerRan);
}

namespace {

// How a wait treats the interrupt flag: the BIOS's waits are STI and HLT; a program's own loop
// of port reads keeps the flag as it stands.
enum class WaitFlag { Sti, Kept };

// The STI of a wait: what is pending is taken, then the flag is as the program left it. A
// device timer or a pump may have raised a request while the program was inside an interrupt
// service, with the flag clear. A wait that keeps the flag takes a request only while it is
// set. Delivery does not nest: during a handler it waits for its end. True when a handler ran.
bool TakeInterruptRequests(WaitFlag flag) {
    const ScopedValue flag_of_the_wait(detail::boundary.interrupt_flag,
                                       flag == WaitFlag::Sti || detail::boundary.interrupt_flag);
    return detail::InterruptMayBeTaken() && !detail::boundary.delivering &&
           detail::AcknowledgeAndCall();
}

// Sleeps until the next wake, limit_us at the latest, or until input arrives.
void SleepForTheNextWake(int64_t limit_us, bool key_ends_it, WaitFlag flag) {
    if (TakeInterruptRequests(flag)) return;
    const int64_t now = ClockNowUs();
    bool arrived = false;
    const int64_t deadline = NextWakeUs(now, limit_us, &arrived);
    // What a host served just now brought in is input that has come: the program looks first.
    if (arrived) LetTheProgramLook();
    if (arrived || (key_ends_it && TypeAheadHoldsAKey())) return;
    if (ClockIsVirtual()) {
        // Input that is already there wins; otherwise time jumps to the deadline.
        if (detail::PollHosts(0)) LetTheProgramLook();
        else if (deadline > now) SetVirtualClock(deadline);
        return;
    }
    int64_t wait_us = deadline - now;
    int timeout_ms = wait_us <= 0 ? 0 : static_cast<int>((wait_us + 999) / 1000);
    // A host woken for may have changed what the program sees without a byte to read (a line's
    // carrier gone): the other half of the time slice must not sleep before the program looks.
    if (detail::PollHosts(timeout_ms)) {
        LetTheProgramLook();
    } else if (timeout_ms > 0) {
        // Nothing to wait on: sleep out the rest with poll on no descriptors.
        int64_t left = deadline - ClockNowUs();
        if (left > 0) ::poll(nullptr, 0, static_cast<int>((left + 999) / 1000));
    }
    detail::RestartHostLookPeriod();
}

// The idle call, and a wait for time (which a key does not end, so that a pause lasts as long
// as it should). A key already in the type-ahead is input that has arrived; so is what fell
// due while the program ran.
void IdleUntil(int64_t limit_us, bool key_ends_it, WaitFlag flag) {
    // What the instruction before left for its end comes first, with the interrupts it raises
    // (a transmitter's sends the rest of the output before the flush).
    if (detail::RunBoundaryTasks()) TakeInterruptRequests(flag);
    detail::FlushHosts();
    if (ServeWhatIsDue()) {
        LetTheProgramLook();
        detail::PollHosts(0);
    } else if (key_ends_it && (TypeAheadHoldsAKey() || idle.awake.any())) {
        idle.awake.SpendOne();
        detail::PollHosts(0);
    } else {
        SleepForTheNextWake(limit_us, key_ends_it, flag);
        if (ServeWhatIsDue()) LetTheProgramLook();
    }
    detail::UpdateTickCount(ClockNowUs());
    TakeInterruptRequests(flag);
    HaltOnNotedSignal();
}

}  // namespace

void detail::ResetIdle() {
    idle.awake.Clear();
    idle.wakes.clear();
}

void Idle() { IdleUntil(INT64_MAX, true, WaitFlag::Sti); }

void NoteInputTaken() { idle.awake.KeepAwakeAfterInputTaken(); }

void WakeAt(int64_t clock_us) { idle.wakes.insert(clock_us); }

void SleepUntilUs(int64_t clock_us) {
    while (ClockNowUs() < clock_us) IdleUntil(clock_us, false, WaitFlag::Sti);
}

void SleepUntilUsKeepingTheFlag(int64_t clock_us) {
    while (ClockNowUs() < clock_us) IdleUntil(clock_us, false, WaitFlag::Kept);
}

}  // namespace pc
