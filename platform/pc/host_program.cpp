/*
 * Hands a host program to the runner set last; with none, it calls ended itself with a default
 * HostProgramEnd.
 */
#include "platform/pc/host_program.h"

namespace pc {
namespace {

HostProgramRunner host_program_runner = nullptr;

}  // namespace

void SetHostProgramRunner(HostProgramRunner runner) { host_program_runner = runner; }

void RunHostProgram(const HostProgram& program) {
    if (host_program_runner != nullptr) host_program_runner(program);
    else program.ended(HostProgramEnd{});
}

}  // namespace pc
