#include "platform/boot/local_console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/boot/com_lines.h"
#include "platform/boot/command_processor.h"
#include "platform/boot/log.h"
#include "platform/boot/system.h"
#include "platform/dos/runtime.h"
#include "platform/host/screen_dump.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/pc/noted_signal.h"

namespace pc {

namespace {

std::string program_name;

// The program run with the signals ending it.
struct SignalledRun {
    void (*main)() = nullptr;
    bool running = false;  // a noted signal halts the program
    bool halted = false;   // the noted signal has halted the program
};
SignalledRun signalled_run;

void HaltForSignal(int signal_number) {
    // The halt unwinds the program's main, which ends running: the exit procedure runs
    // undisturbed.
    if (!signalled_run.running) return;
    signalled_run.halted = true;
    Halt(SignalLevel(signal_number));
}

void MainWithSignalsEndingIt() {
    struct Running {
        Running() { signalled_run.running = true; }
        ~Running() { signalled_run.running = false; }
    } running;
    signalled_run.main();
}

void AttachConsole(const MachineSettings& settings) {
    TerminalOptions options;
    options.charset = settings.charset;
    options.bell = settings.bell;
    options.out_fd = STDOUT_FILENO;
    // Standard input and output are a COM port's line: the console reads and writes neither.
    if (LinesUseStdio(settings)) {
        options.out_fd = -1;
        StartHeadlessTerminal(options);
        return;
    }
    if (settings.console == ConsoleKind::None) {
        StartHeadlessTerminal(options);
        return;
    }
    const bool in_tty = ::isatty(STDIN_FILENO);
    const bool foreground = in_tty && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    if (in_tty && foreground && ::isatty(STDOUT_FILENO)) {
        InstallTerminalSignalHandlers();
        options.in_fd = STDIN_FILENO;
        options.raw_mode = true;
        StartScreenTerminal(options);
        return;
    }
    if (!in_tty) options.in_fd = STDIN_FILENO;
    StartHeadlessTerminal(options);
}

}  // namespace

bool StartLocalConsole(const HostProgram& program, int argc, char** argv, char** envp) {
    program_name = program.name;
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> environment;
    for (char** e = envp; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
    MachineSettings settings;
    if (!ReadSettings(environment, program.name, &settings)) return false;
    AddCommandProcessor(settings.drives, &environment);
    InstallHostSignalHandlers(program.hang_up_level);
    BootMachine(settings, arguments, environment, program.dos_file);
    WatchSignals();
    if (!OpenComLines(settings, program.name)) return false;
    AttachConsole(settings);
    return true;
}

int RunOnLocalConsole(void (*main_program)()) { return RunProgramEndedBySignals(main_program); }

int RunProgramEndedBySignals(void (*main_program)()) {
    signalled_run.main = main_program;
    SetNotedSignalHalt(HaltForSignal);
    return RunProgram(MainWithSignalsEndingIt);
}

std::string_view EndingSignalName() {
    if (!signalled_run.halted) return {};
    const char* name = ::sigabbrev_np(NotedSignal());
    return name != nullptr ? name : "?";
}

void StopLocalConsole() {
    const std::string& dump = CurrentSettings().screen_dump;
    if (!dump.empty() && !WriteScreenDump(dump)) {
        std::fprintf(stderr, "%s: cannot write the screen to \"%s\": %s\n", program_name.c_str(),
                     dump.c_str(), std::strerror(errno));
    }
    const bool console_was_terminal = Terminal.mode == TerminalState::Mode::Screen;
    CloseComLines();
    StopTerminal();
    // Said where the sysop reads it once the screen is given back; a headless console's
    // standard error is the host's log already, which the event log serves better.
    auto say = [](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", program_name.c_str(), line.c_str());
    };
    if (console_was_terminal) {
        for (const std::string& line : LinesForAfterConsole()) say(line);
    }
    for (const std::string& line : FailuresForStandardError()) say(line);
}

}  // namespace pc
