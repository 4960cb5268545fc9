// The host's signals.
//
// A signal that would end the process is only noted by its handler, in the machine
// (NoteSignal), and wakes an idle call that sleeps; at the next instruction boundary a program
// run with the signals ending it (RunProgramEndedBySignals, platform/boot/local_console.h)
// halts with the signal's level, so that the exit procedure runs (the drop record is written back) and the terminal
// is put back as on every other end. The signals: SIGHUP, a hang-up, gives the program's level
// for a lost carrier; SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO and SIGPWR give 128 plus the signal's number, as a shell reports a process a
// signal ended (SIGINT 130, SIGQUIT 131, SIGTERM 143). Only the first one counts. A signal noted
// before the program runs ends it at its first boundary; one noted once its exit procedure has
// begun changes nothing, since the call is ending already. A signal the program was started to
// ignore (nohup, a background job) stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a
// terminal that went away or a full file is a failed write the program handles.
//
// With the terminal in raw mode, the faults (SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP,
// SIGSYS), exit() and std::terminate put the terminal back and then act as they would have;
// SIGWINCH asks for a redraw; SIGTSTP puts the terminal back and stops, and continuing asks for
// raw mode again. The terminals the COM ports' lines put in raw mode are put back on the same
// ways out, but for SIGTSTP.
#pragma once

#include <cstdint>
#include <string_view>

struct termios;

namespace pc {

// The level a signal that ends the program gives.
uint16_t SignalLevel(int signal_number);

// The signals that end the program, and the ignored ones. Once per process.
void InstallHostSignalHandlers(uint16_t hang_up_level);
// Lets a noted signal wake the idle call of the machine booted last.
void WatchSignals();

// The raw terminal's signals (faults, exit, terminate, SIGWINCH, SIGTSTP). Once per process.
void InstallTerminalSignalHandlers();
// What a handler puts back, armed until the terminal is restored in the ordinary way or is
// gone: the bytes that leave it clean on out_fd, and the settings saved before raw mode on
// tty_fd (-1: none).
void ArmTerminalRestore(int out_fd, int tty_fd, const termios& saved, std::string_view bytes);
// New bytes for an armed restore, published without a moment in which a handler could see
// half of them.
void UpdateTerminalRestore(std::string_view bytes);
bool TerminalRestoreArmed();
void DisarmTerminalRestore();
// A terminal a line put in raw mode (stdio, fd:N, tty:DEVICE), put back to `saved` on the
// ways out above; installs their handlers. The slot to disarm, -1 when every slot is taken.
int ArmLineTerminalRestore(int fd, const termios& saved);
void DisarmLineTerminalRestore(int slot);
// True once after SIGWINCH, and after the program was continued with the terminal armed.
bool TakeTerminalResized();
bool TakeTerminalResumed();

}  // namespace pc
