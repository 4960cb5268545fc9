/*
 * Returns the machine to its start state by resetting the services one after another, hosts
 * flushed first.
 */
#include "platform/pc/machine_internal.h"

#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {

void ResetMachineState() {
    detail::FlushHosts();
    detail::ClearMemory();
    detail::ResetIoBus();
    detail::ResetIrqLines();
    detail::DisarmDeviceTimers();
    detail::DropBoundaryTasks();
    detail::ResetVectorTable();
    detail::DetachAllHosts();
    detail::ResetIdle();
    detail::ResetBoundary();
    // ClearMemory has wiped the BIOS data area, its tick count included, so the count is set from
    // the clock afterwards.
    detail::UpdateTickCount(ClockNowUs());
}

}  // namespace pc
