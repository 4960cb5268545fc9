// The instruction boundary, where the machine brings the tick count up to date, serves the
// device timers, looks at the host and delivers interrupts; and the CPU's interrupt flag.
// One thread: every call into the platform is a boundary.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/noted_signal.h"

namespace pc {

// CPU interrupt flag. Clear inside a handler and inside a guard. (Defined below.)
inline void DisableInterrupts();
inline void EnableInterrupts();
inline bool InterruptsEnabled();
// The end of a guard is an STI, so an interrupt held meanwhile is taken there, and its handler
// may Halt. While an exception is on its way the end only sets the flag again: the interrupt
// waits for the next boundary, as a second exception during unwinding would end the program.
// A driver makes a guard for every character: only an end with a request waiting asks whether
// an exception is (the question costs more than the rest of the guard).
class InterruptsOff {
public:
    InterruptsOff() : was_enabled_(InterruptsEnabled()) { DisableInterrupts(); }
    inline ~InterruptsOff() noexcept(false);  // defined below
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool was_enabled_;
};

// An instruction boundary: bring the tick count up to date, call the device timers that are
// due, pump the host side now and then, deliver pending interrupts. Every platform service
// calls it. The host is looked at once a millisecond of wall time under the real clock, and
// every kBoundariesPerHostLook boundaries under the virtual one, so that a run on the virtual
// clock pumps the same way every time.
constexpr unsigned kBoundariesPerHostLook = 64;
inline void InstructionBoundary();  // defined below

// ---- The hot path -----------------------------------------------------------------------------
// Every port access is a boundary, and a driver makes a dozen per character: what a boundary
// looks at when nothing is due is kept here, so that it costs a few loads and two branches.
namespace detail {
struct BoundaryState {
    // Boundaries until the host is looked at (and, on the real clock, the tick count).
    unsigned until_look = kBoundariesPerHostLook;
    // Nothing is due (the tick count stands, no device timer's deadline) while the virtual clock
    // reads within [quiet_from_us, quiet_until_us) and the clock is still of the kind the window
    // was made for. On the real clock the window is everything, or nothing while a timer is armed.
    bool quiet_for_virtual = false;
    int64_t quiet_from_us = INT64_MAX;
    int64_t quiet_until_us = INT64_MIN;
    bool interrupt_flag = true;
    bool delivering = false;
    bool tasks_requested = false;     // a BoundaryTask waits
    InterruptController* controller;  // never null: one that never asks while none is set
};
extern BoundaryState boundary;
void BoundaryWork();        // what falls due: the tick count, timers, a look at the host
bool AcknowledgeAndCall();  // true when a handler ran
// The tick count in the BIOS data area brought up to date for the clock time now.
void UpdateTickCount(int64_t now);
// The window in which a boundary has nothing to do, made again after its bounds moved.
void RecomputeQuietWindow();
// The host was just polled: the next look at it on the real clock waits its period.
void RestartHostLookPeriod();
// The flag set, no delivery under way, the tick count and the look at the host to be made anew.
void ResetBoundary();

inline bool InterruptMayBeTaken() {
    return boundary.interrupt_flag && boundary.controller->may_request();
}
inline void DeliverInterrupts() {
    if (InterruptMayBeTaken() && !boundary.delivering) AcknowledgeAndCall();
}
}  // namespace detail

inline void InstructionBoundary() {
    HaltOnNotedSignal();
    detail::BoundaryState& b = detail::boundary;
    if (b.tasks_requested) [[unlikely]]
        detail::RunBoundaryTasks();
    const int64_t now = detail::virtual_clock_us;
    if (--b.until_look == 0 || b.quiet_for_virtual != detail::clock_is_virtual ||
        now < b.quiet_from_us || now >= b.quiet_until_us) [[unlikely]] {
        detail::BoundaryWork();
    }
    detail::DeliverInterrupts();
}

inline void DisableInterrupts() { detail::boundary.interrupt_flag = false; }
inline void EnableInterrupts() {
    detail::boundary.interrupt_flag = true;
    // STI: a pending interrupt is taken right after it.
    detail::DeliverInterrupts();
}
inline bool InterruptsEnabled() { return detail::boundary.interrupt_flag; }

inline InterruptsOff::~InterruptsOff() noexcept(false) {
    if (!was_enabled_) return;
    detail::boundary.interrupt_flag = true;
    if (detail::InterruptMayBeTaken() && std::uncaught_exceptions() == 0) {
        detail::DeliverInterrupts();
    }
}

}  // namespace pc
