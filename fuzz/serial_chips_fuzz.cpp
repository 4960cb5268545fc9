// Arbitrary port accesses, caller bytes, modem line changes, clock steps and acknowledge cycles
// on COM1 and the 8259 pair: nothing crashes, and IRQ 4 is high exactly when COM1 reports an
// interrupt with OUT2 on and loopback off.
#include <cstdint>
#include <cstdlib>

#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/serial_line.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;

bool Com1AsksForAnInterrupt() {
    pc::Uart& uart = pc::BoardComPort(1)->uart();
    const uint8_t mcr = uart.Peek(pc::MCR);
    return (uart.Peek(pc::IIR) & pc::IIR_NO_INT) == 0 && (mcr & pc::MCR_OUT2) != 0 &&
           (mcr & pc::MCR_LOOP) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (testing_support::BootTestMachine(), true);
    (void)booted;
    pc::InstallSerialHardware({});  // fresh chips for each input
    pc::DisableInterrupts();        // acknowledge cycles are the input's
    pc::TestCallerLine caller;
    pc::BoardComPort(1)->AttachLine(&caller);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i];
        const uint8_t value = data[i + 1];
        switch (op % 8) {
            case 0: pc::OutPort(kCom1 + (op >> 3 & 7), value); break;
            case 1: pc::InPort(kCom1 + (op >> 3 & 7)); break;
            case 2: caller.SendChar(pc::LineChar{value, static_cast<uint8_t>(op & 0x1C)}); break;
            case 3:
                caller.SetCarrier(value & 1);
                caller.SetCts(value & 2);
                caller.SetDsr(value & 4);
                caller.SetRing(value & 8);
                break;
            case 4: caller.SetSendCapacity(value % 4); break;
            case 5:
                pc::AdvanceVirtualClock(value * 16);
                pc::InstructionBoundary();
                break;
            case 6: pc::BoardInterruptControllers()->AcknowledgeVector(); break;
            default:
                pc::OutPort((op & 8) != 0 ? 0xA0 + (op >> 4 & 1) : 0x20 + (op >> 4 & 1), value);
                break;
        }
        if (pc::IrqLineHigh(4) != Com1AsksForAnInterrupt()) std::abort();
        if (caller.transmitted_waiting() > 64) caller.TakeTransmitted();
    }
    // The flag stays off: a controller reprogrammed to level-triggered mode with a line left
    // high would interrupt without end, as on the real chips.
    return 0;
}
