/*
 * Supplies the machine's time as microseconds since 1970-01-01 in local time, either read from the
 * host or held in a variable that moves only when told to. Calendar dates, BIOS ticks and minute
 * bounds are all computed from that one count, so the conversions work the same under both clocks.
 * Only the clock selection, the virtual time and the cached UTC offset are shared state; the
 * conversions themselves keep none.
 */
#include "platform/pc/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/pc/memory.h"

namespace pc {
namespace {

struct ClockState {
    // The host's offset from UTC, looked up again once a minute (localtime is slow).
    int64_t utc_offset_us = 0;
    // In UTC, unlike the clock value handed out, so that a change of offset does not disturb the
    // one-minute check.
    int64_t offset_checked_at_us = 0;
    bool offset_known = false;
};
ClockState clock_state;

// Rounds towards minus infinity where C++ division truncates, so times before 1970 fall in the
// right day: FloorDiv(-1, 7) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969,
    // day 306, and the sum below comes to 719468 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365; the last term keeps day
    // 146096, the end of the 400-year era, in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool detail::clock_is_virtual = false;
int64_t detail::virtual_clock_us = 0;

int64_t detail::RealClockNowUs() {
    using namespace std::chrono;
    const int64_t utc_us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The last condition catches a host clock set back, which would otherwise keep the old offset
    // until time caught up.
    if (!clock_state.offset_known || utc_us - clock_state.offset_checked_at_us > 60'000'000 ||
        utc_us < clock_state.offset_checked_at_us) {
        std::time_t seconds = static_cast<std::time_t>(utc_us / 1'000'000);
        std::tm local{};
        localtime_r(&seconds, &local);
        clock_state.utc_offset_us = static_cast<int64_t>(local.tm_gmtoff) * 1'000'000;
        clock_state.offset_checked_at_us = utc_us;
        clock_state.offset_known = true;
    }
    return utc_us + clock_state.utc_offset_us;
}

void UseRealClock() {
    // Forgets the cached offset, so the next reading looks it up afresh.
    clock_state = ClockState{};
    detail::clock_is_virtual = false;
    detail::virtual_clock_us = 0;
}

void UseVirtualClock(int64_t start_us) {
    detail::clock_is_virtual = true;
    // May set the time back, unlike the two functions below, which only move it forward and do
    // nothing under the real clock.
    detail::virtual_clock_us = start_us;
}

void AdvanceVirtualClock(int64_t delta_us) {
    if (detail::clock_is_virtual && delta_us > 0) detail::virtual_clock_us += delta_us;
}

void SetVirtualClock(int64_t clock_us) {
    if (detail::clock_is_virtual && clock_us > detail::virtual_clock_us) {
        detail::virtual_clock_us = clock_us;
    }
}

DateTime ClockDateTime(int64_t clock_us) {
    const int64_t days = FloorDiv(clock_us, kUsPerDay);
    const int64_t in_day = clock_us - days * kUsPerDay;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    DateTime dt;
    dt.year = static_cast<uint16_t>(year);
    dt.month = static_cast<uint8_t>(month);
    dt.day = static_cast<uint8_t>(day);
    // Day 0 gives 11 % 7 = 4, with Sunday as 0; adding 11 rather than 4 keeps the sum positive
    // when days % 7 is negative.
    dt.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Anything under a hundredth is dropped, so converting back with ClockFromDateTime can land up
    // to 9999 us earlier.
    const int64_t centiseconds = in_day / 10'000;
    dt.hour = static_cast<uint8_t>(centiseconds / 360'000);
    dt.minute = static_cast<uint8_t>(centiseconds / 6'000 % 60);
    dt.second = static_cast<uint8_t>(centiseconds / 100 % 60);
    dt.hundredths = static_cast<uint8_t>(centiseconds % 100);
    return dt;
}

DateTime Now() { return ClockDateTime(ClockNowUs()); }

int64_t ClockFromDateTime(const DateTime& dt) {
    const int64_t days = DaysFromCivil(dt.year, dt.month, dt.day);
    return days * kUsPerDay +
           ((dt.hour * 3600LL + dt.minute * 60LL + dt.second) * 100LL + dt.hundredths) * 10'000LL;
}

bool ParseClockTime(std::string_view text, int64_t* clock_us) {
    int year, month, day, hour, minute, second = 0, used = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string s(text);
    char separator = 0;
    int fields = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator,
                             &hour, &minute, &used);
    // %n is not counted among the fields, but with all six read it has been reached, so used is
    // valid below.
    if (fields < 6 || (separator != 'T' && separator != ' ')) return false;
    if (static_cast<std::size_t>(used) < s.size()) {
        int more = 0;
        // Whatever follows the minutes must be seconds reaching exactly to the end:
        // "2024-02-29T12:30:45" has used = 16, more = 3 and size 19.
        if (std::sscanf(s.c_str() + used, ":%2d%n", &second, &more) != 1 ||
            static_cast<std::size_t>(used + more) != s.size()) {
            return false;
        }
    }
    // The month is tested before DaysInMonth is called with it. On any refusal *clock_us is left
    // untouched.
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    DateTime dt;
    dt.year = static_cast<uint16_t>(year);
    dt.month = static_cast<uint8_t>(month);
    dt.day = static_cast<uint8_t>(day);
    dt.hour = static_cast<uint8_t>(hour);
    dt.minute = static_cast<uint8_t>(minute);
    dt.second = static_cast<uint8_t>(second);
    *clock_us = ClockFromDateTime(dt);
    return true;
}

uint32_t TicksAt(int64_t clock_us) {
    const int64_t in_day = clock_us - FloorDiv(clock_us, kUsPerDay) * kUsPerDay;
    // Multiplying first keeps the precision; the product stays below 1.4e17, well within 64 bits.
    return static_cast<uint32_t>(in_day * kTicksPerDay / kUsPerDay);
}

int64_t TickStartUs(int64_t day_start_us, int64_t ticks) {
    // Rounds up to the first whole microsecond at which TicksAt gives this tick: tick 1 falls at
    // 54925.49 us, so it starts at 54926, while 54925 still reads as tick 0.
    return day_start_us + (ticks * kUsPerDay + kTicksPerDay - 1) / kTicksPerDay;
}

int64_t NextTickUs(int64_t clock_us) {
    // From the day's last tick this asks for tick kTicksPerDay, which is exactly the next
    // midnight.
    return ClockAtTicksUs(clock_us, static_cast<int64_t>(TicksAt(clock_us)) + 1);
}

int64_t HostMonotonicUs() {
    using namespace std::chrono;
    // Unaffected by changes to the host's date or offset, so it suits measuring intervals; its
    // origin is unrelated to the clock's.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t ClockAtTicksUs(int64_t clock_us, int64_t ticks) {
    return TickStartUs(FloorDiv(clock_us, kUsPerDay) * kUsPerDay, ticks);
}

// Strictly later than the given time: exactly on a minute, it gives the following one.
int64_t NextMinuteUs(int64_t clock_us) { return (FloorDiv(clock_us, 60'000'000) + 1) * 60'000'000; }

}  // namespace pc
