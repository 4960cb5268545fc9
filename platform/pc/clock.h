// The machine's clock. Real: the host's local time. Virtual: starts at a given local date and
// time and moves only when the machine idles (to its next deadline) or a test advances it, so
// that minutes of supervision take milliseconds to test. The BIOS tick count and the DOS date
// and time both come from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

struct DateTime {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1;
    uint8_t day_of_week = 2;  // 0 = Sunday
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

namespace detail {
// Read inline: every instruction boundary looks at the clock.
extern bool clock_is_virtual;
extern int64_t virtual_clock_us;
int64_t RealClockNowUs();
}  // namespace detail

// Local time as microseconds since 1970-01-01 00:00 local (no time zone arithmetic needed
// by callers: day boundaries fall on multiples of a day).
inline int64_t ClockNowUs() {
    return detail::clock_is_virtual ? detail::virtual_clock_us : detail::RealClockNowUs();
}
inline bool ClockIsVirtual() { return detail::clock_is_virtual; }
void UseRealClock();
void UseVirtualClock(int64_t start_us);
// Moves a virtual clock on (tests, and the idle call); ignored by the real clock.
void AdvanceVirtualClock(int64_t delta_us);
void SetVirtualClock(int64_t clock_us);

DateTime ClockDateTime(int64_t clock_us);
DateTime Now();
int64_t ClockFromDateTime(const DateTime& dt);
// "YYYY-MM-DD HH:MM[:SS]" or "YYYY-MM-DDTHH:MM[:SS]", years 1980 to 2099; false when
// malformed or when the day does not exist (never moved to another one).
bool ParseClockTime(std::string_view text, int64_t* clock_us);

constexpr int64_t kUsPerDay = 86400LL * 1000000LL;
// Ticks since midnight for a clock time: 1,573,040 ticks a day.
uint32_t TicksAt(int64_t clock_us);
// The first clock time at which the tick count of the day that begins at day_start_us reads
// ticks (up to kTicksPerDay, which is the next midnight).
int64_t TickStartUs(int64_t day_start_us, int64_t ticks);
// The clock time at which the tick after the one running at clock_us begins.
int64_t NextTickUs(int64_t clock_us);
// The first clock time at which the tick count, counted from the midnight before clock_us
// (and on past the next one), reaches ticks.
int64_t ClockAtTicksUs(int64_t clock_us, int64_t ticks);
// The clock time at which the minute after the one running at clock_us begins.
int64_t NextMinuteUs(int64_t clock_us);

// The host's monotonic clock in microseconds, for the host side's own pacing (how often the
// host is looked at, the screen redrawn, an Esc waited for); never the machine's time.
int64_t HostMonotonicUs();

}  // namespace pc
