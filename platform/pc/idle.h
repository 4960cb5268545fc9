// The idle call, where the process sleeps, and the waits for time.
#pragma once

#include <cstdint>

namespace pc {

// The idle call: flush the host side and sleep until the next moment the program can see a
// difference: input, a device timer, a host device's deadline or a time the program asked to
// be woken at (WakeAt). Only when none of them is pending does it wake at the next tick, as a
// program that waits on the tick count without saying when expects. A key already in the
// type-ahead returns at once. The virtual clock jumps to the deadline. A device timer that falls
// due ends the call (the device may have changed what the program sees); a host device's deadline
// already past is served with a pump and ends no sleep, so that it cannot stop the clock.
// Both waits are the BIOS's STI and HLT: they are called from inside interrupt services, with
// the flag clear, yet an interrupt request pending ends the sleep and is taken before they
// return, as it would be on the chip.
void Idle();
// The program will look at the clock at this time (a timer it started runs out, a minute it
// shows changes): no idle call sleeps past it, and the idle call woken for it is followed by
// one that returns at once, so that the program looks before it sleeps again. A time already
// reached is a look the program has to make now: the next idle call does not sleep.
void WakeAt(int64_t clock_us);
// Input devices call it when the program takes input (a key from the type-ahead): the next
// few idle calls then return at once.
void NoteInputTaken();
// Waits on the clock until the given time, whatever input arrives, delivering interrupts
// meanwhile; it wakes for device timers and host deadlines, not for the ticks between.
void SleepUntilUs(int64_t clock_us);
// The same wait as a program's own polling loop: the interrupt flag stays as it stands. The
// clock moves and device timers, boundary tasks and host devices are served, but interrupts
// are delivered only while the flag is set, so that inside a section between CLI and STI a
// request raised meanwhile waits for the section's end (SleepUntilUs, the BIOS's STI and HLT,
// takes it at once).
void SleepUntilUsKeepingTheFlag(int64_t clock_us);

namespace detail {
// A handler ran: the program's next time slice looks before it sleeps.
void LetTheProgramLookBeforeItsNextTimeSlice();
// No wake asked for, no idle call owed to the program.
void ResetIdle();
}  // namespace detail

}  // namespace pc
