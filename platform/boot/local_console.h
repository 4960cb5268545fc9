// The program's life on the host, in the steps its entry takes: start, run, stop. The local
// console is the sysop's terminal, or the headless console when there is none (see
// platform/host/terminal.h); the signals are as platform/host/signals.h says.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

struct HostProgram {
    std::string_view name;      // opens its messages on standard error: "name: ..."
    std::string_view dos_file;  // its file name as DOS shows it (ParamStr(0))
    uint16_t hang_up_level;     // the level of a call ended by SIGHUP: the line dropped
};

// Settings from the environment, a fresh machine, the signals, the COM ports' lines (waiting
// for their callers) and the local console as the settings say. False when a setting cannot be
// used or a line cannot be opened (said on standard error): the program must not run.
bool StartLocalConsole(const HostProgram& program, int argc, char** argv, char** envp);
// Runs the program with its exit chain (as RunProgram), a signal that ends the process
// ending it there. Returns the exit code for the host.
int RunOnLocalConsole(void (*main_program)());
// Runs a program as RunProgram does, with the signals that end it ending it there: the machine
// notes them, and halts with their level (SignalLevel) at its next boundary while the
// program's main runs.
int RunProgramEndedBySignals(void (*main_program)());
// The short name ("HUP", "TERM") of the signal that halted the program; empty when none did.
// For the program's own account of its end.
std::string_view EndingSignalName();
// The final screen written to TAVRIN_SCREEN_DUMP, the lines' last output sent and the lines
// closed, the last frame sent and the terminal put back as it was; then, when the console was
// the terminal, the lines the program kept for the sysop (platform/boot/log.h) written to
// standard error, and the failures it reported whatever the console was.
void StopLocalConsole();

}  // namespace pc
