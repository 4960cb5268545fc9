#include "platform/dos/runtime.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "platform/dos/console.h"

namespace pc {

RunTimeState RunTime;

namespace {

// A run-time error's address names the failing call site: a stable segment:offset made from
// the source position, never null, so that reports are the same from run to run.
FarPtr AddressOf(const CallSite& where) {
    uint32_t hash = 2166136261u;
    for (const char* p = where.file; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
    }
    hash = (hash ^ where.line) * 16777619u;
    FarPtr address{static_cast<uint16_t>(0x1000 + (hash >> 16) % 0x8000),
                   static_cast<uint16_t>(hash & 0xFFFF)};
    return address;
}

}  // namespace

void Halt(uint16_t code) {
    RunTime.ExitCode = code;
    throw HaltUnwind{code};
}

void RunError(uint8_t number, CallSite where) {
    RunTime.ExitCode = number;
    RunTime.ErrorAddr = AddressOf(where);
    throw HaltUnwind{number};
}

uint16_t IOResult() {
    uint16_t result = RunTime.InOutRes;
    RunTime.InOutRes = 0;
    return result;
}

void SetIoResult(uint16_t code, CallSite where) {
    if (code != 0 && RunTime.IoChecks) RunError(static_cast<uint8_t>(code), where);
    RunTime.InOutRes = code;
}

int32_t CheckedDiv(int32_t dividend, int32_t divisor, CallSite where) {
    if (divisor == 0) RunError(200, where);
    if (divisor == -1) return static_cast<int32_t>(-static_cast<int64_t>(dividend));
    return dividend / divisor;
}

int RunProgram(void (*main_program)()) {
    try {
        main_program();
        RunTime.ExitCode = 0;
    } catch (const HaltUnwind&) {
    } catch (const std::bad_alloc&) {
        RunTime.ExitCode = 203;  // heap overflow
        RunTime.ErrorAddr = FarPtr{0xFFFF, 0xFFFF};
    }
    // Each procedure takes itself off before it runs, so the chain runs once; one that halts
    // leaves its new exit code and the chain goes on.
    while (RunTime.ExitProc != nullptr) {
        ExitProcedure procedure = RunTime.ExitProc;
        RunTime.ExitProc = nullptr;
        try {
            procedure();
        } catch (const HaltUnwind&) {
        } catch (const std::bad_alloc&) {
            RunTime.ExitCode = 203;
            RunTime.ErrorAddr = FarPtr{0xFFFF, 0xFFFF};
        }
    }
    if (!RunTime.ErrorAddr.IsNull()) {
        char line[64];
        std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.", RunTime.ExitCode,
                      RunTime.ErrorAddr.segment, RunTime.ErrorAddr.offset);
        try {
            WriteStdOutLine(line);
        } catch (const HaltUnwind&) {}
    }
    return RunTime.ExitCode;
}

}  // namespace pc
