// The run time: program entry, Halt, the ExitProc chain, run-time errors and IOResult.
// Halt and run-time errors unwind to the program's entry, which runs the exit chain once.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"
#include "platform/pc/scoped_value.h"

namespace pc {

using ExitProcedure = void (*)();

struct RunTimeState {
    ExitProcedure ExitProc = nullptr;  // each procedure re-installs the one it replaced
    uint16_t ExitCode = 0;
    FarPtr ErrorAddr;       // null unless the program ends through a run-time error
    uint16_t InOutRes = 0;  // result of the last I/O operation, read by IOResult
    bool IoChecks = true;   // an I/O error becomes a run-time error
};
extern RunTimeState RunTime;

// What Halt throws. Only the program entry catches it.
struct HaltUnwind {
    uint16_t code;
};

// Where a run-time error is raised: the caller's source position, taken by a default
// argument (the compilers' builtins, which clang and GCC both have).
struct CallSite {
    const char* file;
    unsigned line;
    static constexpr CallSite Here(const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE()) {
        return CallSite{file, line};
    }
};

[[noreturn]] void Halt(uint16_t code);
// A run-time error: the error address stands for the failing call site.
[[noreturn]] void RunError(uint8_t number, CallSite where = CallSite::Here());

uint16_t IOResult();  // the last I/O result, cleared by reading it
// Records an I/O result; with checks on, a failure is a run-time error.
void SetIoResult(uint16_t code, CallSite where = CallSite::Here());
// I/O checks off for a scope, as {$I-} ... {$I+} around a call.
class IoChecksOff : ScopedValue<bool> {
public:
    IoChecksOff() : ScopedValue(RunTime.IoChecks, false) {}
};

// Checked arithmetic of the run time: a zero divisor is run-time error 200.
int32_t CheckedDiv(int32_t dividend, int32_t divisor, CallSite where = CallSite::Here());

// Runs a program on the machine as it stands: main, then the exit chain, then the run time's
// own report of an untrapped run-time error ("Runtime error N at SSSS:OOOO.") on the
// standard output. Returns the exit code for the host.
int RunProgram(void (*main_program)());

}  // namespace pc
