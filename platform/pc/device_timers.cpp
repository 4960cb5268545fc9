#include "platform/pc/device_timers.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/pc/instruction_boundary.h"
#include "platform/pc/scoped_value.h"

namespace pc {

void detail::TimerQueue::Recompute() {
    earliest_us = INT64_MAX;
    for (DeviceTimer* timer : armed) earliest_us = std::min(earliest_us, timer->deadline_us_);
    RecomputeQuietWindow();
}

void detail::TimerQueue::Remove(DeviceTimer* timer) {
    timer->armed_ = false;
    std::erase(armed, timer);
    Recompute();
}

void detail::TimerQueue::DisarmAll() {
    for (DeviceTimer* timer : armed) timer->armed_ = false;
    armed.clear();
    earliest_us = INT64_MAX;
    RecomputeQuietWindow();
}

bool detail::TimerQueue::Serve(int64_t now) {
    if (serving || earliest_us > now) return false;
    const ScopedValue busy(serving, true);
    due.clear();
    for (DeviceTimer* timer : armed) {
        if (timer->deadline_us_ <= now) {
            due.push_back({timer, timer->deadline_us_, timer->arming_});
        }
    }
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.deadline_us != b.deadline_us ? a.deadline_us < b.deadline_us
                                              : a.arming < b.arming;
    });
    for (const Due& d : due) {
        // An earlier callback may have cancelled, re-armed or destroyed it.
        if (std::find(armed.begin(), armed.end(), d.timer) == armed.end() ||
            d.timer->arming_ != d.arming) {
            continue;
        }
        Remove(d.timer);
        d.timer->on_time_();
    }
    return !due.empty();
}

// The boundary tasks requested, listed through the tasks themselves (one a chip, so few). A
// pass takes the list as it stands, so that a task requested again by the work of one waits for
// the next boundary, and a pass ends.
struct BoundaryTasks {
    BoundaryTask* requested = nullptr;
    BoundaryTask* running = nullptr;  // what is left of the list a pass took
    bool serving = false;

    bool Run() {
        if (requested == nullptr || serving) return false;
        const ScopedValue busy(serving, true);
        running = std::exchange(requested, nullptr);
        detail::boundary.tasks_requested = false;
        while (BoundaryTask* due = running) {
            running = due->next_;
            due->requested_ = false;
            due->work_();
        }
        return true;
    }
    static void Unlink(BoundaryTask*& list, BoundaryTask* task) {
        for (BoundaryTask** at = &list; *at != nullptr; at = &(*at)->next_) {
            if (*at == task) {
                *at = task->next_;
                return;
            }
        }
    }
    // Also from the list a pass is running: an earlier task's work may cancel a later one.
    void Remove(BoundaryTask* task) {
        task->requested_ = false;
        Unlink(requested, task);
        Unlink(running, task);
        detail::boundary.tasks_requested = requested != nullptr;
    }
    void DropAll() {
        while (BoundaryTask* task = requested) {
            requested = task->next_;
            task->requested_ = false;
        }
        detail::boundary.tasks_requested = false;
    }
};

detail::TimerQueue detail::timers;

namespace {

BoundaryTasks boundary_tasks;

}  // namespace

bool detail::ServeDeviceTimers(int64_t now) { return timers.Serve(now); }

void detail::DisarmDeviceTimers() { timers.DisarmAll(); }

bool detail::RunBoundaryTasks() { return boundary_tasks.Run(); }

void detail::DropBoundaryTasks() { boundary_tasks.DropAll(); }

DeviceTimer::DeviceTimer(std::function<void()> on_time) : on_time_(std::move(on_time)) {}

DeviceTimer::~DeviceTimer() { Cancel(); }

void DeviceTimer::ArmAt(int64_t clock_us) {
    deadline_us_ = clock_us;
    arming_ = ++detail::timers.arm_count;
    if (!armed_) detail::timers.armed.push_back(this);
    armed_ = true;
    detail::timers.Recompute();
}

void DeviceTimer::Cancel() {
    if (armed_) detail::timers.Remove(this);
}

BoundaryTask::BoundaryTask(std::function<void()> work) : work_(std::move(work)) {}

BoundaryTask::~BoundaryTask() { Cancel(); }

void BoundaryTask::Request() {
    if (requested_) return;
    requested_ = true;
    next_ = boundary_tasks.requested;
    boundary_tasks.requested = this;
    detail::boundary.tasks_requested = true;
}

void BoundaryTask::Cancel() {
    if (requested_) boundary_tasks.Remove(this);
}

}  // namespace pc
