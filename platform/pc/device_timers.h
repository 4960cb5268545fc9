// Devices' work in time: a call at a clock time, and work for the end of the instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

namespace detail {
struct TimerQueue;
}  // namespace detail

// A device's call at a clock time (ClockNowUs microseconds): made at the first boundary or
// idle call at or after the deadline, so a deadline in the past is served at the next one.
// The idle call wakes for it. The callback may re-arm or cancel the timer (re-armed for a time
// already past, it is called again at the next boundary); what it drives on an IRQ line is
// delivered at the end of that boundary.
class DeviceTimer {
public:
    explicit DeviceTimer(std::function<void()> on_time);
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;
    ~DeviceTimer();
    void ArmAt(int64_t clock_us);
    void Cancel();
    bool armed() const { return armed_; }
    int64_t deadline_us() const { return deadline_us_; }

private:
    friend struct detail::TimerQueue;
    std::function<void()> on_time_;
    int64_t deadline_us_ = 0;
    uint64_t arming_ = 0;
    bool armed_ = false;
};

// A device's work for the end of the instruction under way (a transmitter that has sent a
// lone character tells of its empty FIFO then): done at the next boundary or idle call, before
// the interrupts there are delivered. A request while one is pending is the same request; one
// made by a task's own work waits for the boundary after.
class BoundaryTask {
public:
    explicit BoundaryTask(std::function<void()> work);
    BoundaryTask(const BoundaryTask&) = delete;
    BoundaryTask& operator=(const BoundaryTask&) = delete;
    ~BoundaryTask();
    void Request();
    void Cancel();
    bool requested() const { return requested_; }

private:
    friend struct BoundaryTasks;
    std::function<void()> work_;
    BoundaryTask* next_ = nullptr;  // in the list of those requested
    bool requested_ = false;
};

namespace detail {
// The armed device timers. Few are armed at once (a chip or two), so a list will do. Here, so
// that a boundary reads it inline: on the real clock it looks at every instruction while a
// timer is armed.
struct TimerQueue {
    std::vector<DeviceTimer*> armed;
    int64_t earliest_us = INT64_MAX;
    uint64_t arm_count = 0;  // tells a re-armed timer from the one that fell due
    bool serving = false;
    struct Due {
        DeviceTimer* timer;
        int64_t deadline_us;
        uint64_t arming;
    };
    std::vector<Due> due;  // kept, so that a pass allocates nothing

    void Recompute();
    void Remove(DeviceTimer* timer);
    void DisarmAll();
    // Calls each timer due at now once, earliest first. A timer re-armed for a time already
    // past by its own callback or another's waits for the next boundary, so a pass ends.
    // Returns whether any was called.
    bool Serve(int64_t now);
};
extern TimerQueue timers;
inline bool DeviceTimersArmed() { return !timers.armed.empty(); }
inline int64_t EarliestDeviceTimerUs() { return timers.earliest_us; }  // INT64_MAX: none armed
// Calls each timer due at now once, earliest first; true when any was called.
bool ServeDeviceTimers(int64_t now);
void DisarmDeviceTimers();
bool RunBoundaryTasks();  // true when there were any
void DropBoundaryTasks();
}  // namespace detail

}  // namespace pc
