#include "platform/pc/instruction_boundary.h"

#include <algorithm>

#include "platform/pc/clock.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"

namespace pc {

detail::BoundaryState detail::boundary{.controller = &no_controller};

namespace {

// Under the real clock, reading it costs more than most platform calls, and a program that
// moves a byte a boundary makes millions a second: the host and the tick count are looked at
// once in so many boundaries, a count that follows the program's pace so that a look comes
// about every kRealLookPeriodUs. It doubles while looks come early and falls at once to the
// pace measured when they come late, never below kMinBoundariesPerRealLook.
constexpr unsigned kMinBoundariesPerRealLook = 16;
constexpr unsigned kMaxBoundariesPerRealLook = 256;
constexpr int64_t kRealLookPeriodUs = 20;
// A look at the host reads the host's monotonic clock only; the real clock is read for the tick
// count from this long before the tick is due by that clock, so that a clock slewed by NTP
// cannot make the count late. (A clock set forward is seen at the next tick.)
constexpr int64_t kTickLookAheadUs = 1000;

struct Looks {
    int64_t last_pump_real_us = 0;
    int64_t last_look_real_us = INT64_MIN;  // real clock: the host time of the last look
    unsigned boundaries_per_look = kMinBoundariesPerRealLook;
    int64_t last_tick_day = INT64_MIN;
    int64_t tick_valid_until_us = INT64_MIN;  // the tick count stands until this clock time
    int64_t tick_look_host_us = INT64_MIN;    // real clock: host time to read it again at
};
Looks looks;

// The count in the BIOS data area stands for the clock time now: the tick running then.
bool TickCountStands(int64_t now) {
    return now < looks.tick_valid_until_us && now >= looks.tick_valid_until_us - kUsPerDay;
}

// The boundaries until the next look on the real clock, from how long the last count took.
unsigned NextRealLookCount(int64_t real_now) {
    const int64_t took = looks.last_look_real_us == INT64_MIN
                             ? kRealLookPeriodUs
                             : real_now - looks.last_look_real_us;
    looks.last_look_real_us = real_now;
    unsigned& count = looks.boundaries_per_look;
    if (took < kRealLookPeriodUs / 2) {
        count = std::min(count * 2, kMaxBoundariesPerRealLook);
    } else if (took > kRealLookPeriodUs) {
        const int64_t paced = static_cast<int64_t>(count) * kRealLookPeriodUs / took;
        count = static_cast<unsigned>(
            std::max<int64_t>(paced, static_cast<int64_t>(kMinBoundariesPerRealLook)));
    }
    return count;
}

void ServeTimersDue(int64_t now) {
    if (detail::EarliestDeviceTimerUs() <= now) detail::ServeDeviceTimers(now);
}

}  // namespace

void detail::UpdateTickCount(int64_t now) {
    if (!TickCountStands(now)) {
        looks.tick_valid_until_us = NextTickUs(now);
        const int64_t day = now >= 0 ? now / kUsPerDay : (now - kUsPerDay + 1) / kUsPerDay;
        if (looks.last_tick_day != INT64_MIN && day != looks.last_tick_day) {
            PokeByte(bda::kSegment, bda::kMidnight, 1);
        }
        looks.last_tick_day = day;
        PokeDword(bda::kSegment, bda::kTicks, TicksAt(now));
    }
    looks.tick_look_host_us =
        ClockIsVirtual()
            ? INT64_MIN
            : HostMonotonicUs() + (looks.tick_valid_until_us - now) - kTickLookAheadUs;
    RecomputeQuietWindow();
}

void detail::RecomputeQuietWindow() {
    detail::BoundaryState& b = detail::boundary;
    b.quiet_for_virtual = ClockIsVirtual();
    if (!ClockIsVirtual()) {
        // The real clock is read on the look's count, and for every boundary while timers run.
        const bool quiet = !DeviceTimersArmed();
        b.quiet_from_us = quiet ? INT64_MIN : INT64_MAX;
        b.quiet_until_us = quiet ? INT64_MAX : INT64_MIN;
        return;
    }
    const int64_t until = looks.tick_valid_until_us;
    b.quiet_from_us = until < INT64_MIN + kUsPerDay ? INT64_MIN : until - kUsPerDay;
    b.quiet_until_us = std::min(until, EarliestDeviceTimerUs());
}

void detail::RestartHostLookPeriod() { looks.last_pump_real_us = HostMonotonicUs(); }

void detail::ResetBoundary() {
    boundary.interrupt_flag = true;
    looks = Looks{};
    boundary.until_look = kBoundariesPerHostLook;
    boundary.delivering = false;
}

void detail::BoundaryWork() {
    if (ClockIsVirtual()) {
        // The virtual clock is free to read; the host is looked at by count, not by time.
        const int64_t now = ClockNowUs();
        if (!TickCountStands(now)) UpdateTickCount(now);
        ServeTimersDue(now);
        if (boundary.until_look == 0) {
            boundary.until_look = kBoundariesPerHostLook;
            PollHosts(0);
        }
    } else {
        if (boundary.until_look == 0) {
            // Looking at the host's descriptors costs a system call: once a millisecond is
            // enough for a terminal or a line, and keeps the hot path free of them.
            const int64_t real_now = HostMonotonicUs();
            boundary.until_look = NextRealLookCount(real_now);
            if (AnyHostAttached() && real_now - looks.last_pump_real_us >= 1000) {
                looks.last_pump_real_us = real_now;
                PollHosts(0);
            }
            if (real_now >= looks.tick_look_host_us) UpdateTickCount(ClockNowUs());
        }
        if (DeviceTimersArmed()) ServeTimersDue(ClockNowUs());
    }
    RecomputeQuietWindow();
}

}  // namespace pc
