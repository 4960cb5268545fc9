/*
 * Passes a host program to the one registered runner, or without one reports at once that no
 * process was made.
 */
#include "platform/pc/host_child.h"

namespace pc {
namespace {

HostChildRunner host_child_runner = nullptr;

}  // namespace

void SetHostChildRunner(HostChildRunner runner) { host_child_runner = runner; }

void RunHostChild(const HostChild& program) {
    if (host_child_runner != nullptr) host_child_runner(program);
    else program.ended(HostChildEnd{});
}

}  // namespace pc
