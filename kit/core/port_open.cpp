#include "kit/core/port_open.h"

#include <string>

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/ports.h"
#include "comm/uart.h"
#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/core/host_records.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"

namespace {

constexpr uint8_t kFossilCommDriver = 3;
constexpr uint8_t kFifoTrigger = 8;
constexpr uint16_t kFlowStopAt = 4000, kFlowResumeAt = 500;
constexpr uint16_t kFlowRtsInCtsOut = 10;  // RTS for the port's input, CTS for its output
constexpr uint16_t kFossilOptions = 0xA000;

// The drop record's port, as the sysop names it.
std::string PortName() { return "COM" + std::to_string(Host.Drop.ComPort()); }

// Why the port layer could not open the port, from its status.
std::string OpenFailure(uint16_t status) {
    std::string why;
    switch (status) {
        case kErrNoUart: why = "no UART answers at its address"; break;
        case kErrNoFossil: why = "no FOSSIL driver is installed"; break;
        case kErrNoMemory: why = "no memory for its buffers"; break;
        default: why = "the port layer refused it"; break;
    }
    return PortName() + " cannot be opened: " + why + " (status " + std::to_string(status) + ")";
}

void InstallDoorDriver(DoorDriver driver) {
    DoorPort.Driver = driver;
    if (driver == DoorDriver::Fossil) InstallFossilDriver();
    else InstallUartDriver();
}

// The vector of a hardware interrupt line: 08h-0Fh on the first controller, 70h-77h on the
// second; 0 for a line that has none here (0 and 1 are the timer's and the keyboard's).
uint8_t IrqVector(uint8_t irq) {
    if (irq >= 2 && irq <= 7) return static_cast<uint8_t>(irq + 8);
    if (irq >= 8 && irq <= 15) return static_cast<uint8_t>(irq + 104);
    return 0;
}

// The host's configuration may move the port: its base address and IRQ, both or neither.
void ApplyConfiguredResources(uint8_t index) {
    const uint16_t base = Host.Config.ComBase();
    const uint8_t irq = Host.Config.ComIrq();
    if (base == 0 || irq == 0) return;
    const uint8_t vector = IrqVector(irq);
    if (vector == 0) {
        ReportFailure(PortName() + " cannot be opened: the configuration's IRQ " +
                      std::to_string(irq) + " has no vector");
        FatalPortError(static_cast<uint8_t>(kErrInvalidArgument % 256), "Failed to open port...");
    }
    PortOps.SetPortResources(index, base, irq, vector);
}

// A FIFO the host left off is switched on, with the 8-byte trigger.
void PrepareUart(uint8_t index) {
    if (index >= kUartComPorts) return;  // no table entry: the open reports it
    const uint16_t base = UartDriver.Base[index];
    IdentifyUart(base, false);
    if (!FifoEnabled(base)) SetFifo(base, true, kFifoTrigger);
}

}  // namespace

void FatalPortError(uint8_t code, const pc::Text& message) {
    pc::WriteStdOut("\r\n");
    pc::WriteStdOut(message.view());
    pc::WriteStdOutLine("\a");
    pc::WriteStdOutLine((pc::Text("Error code: ") + FormatNumber(code, 0)).view());
    NoteEndReason(message.view());
    pc::Halt(code);
}

void OpenDoorPort() {
    DoorPort.Port = nullptr;
    InstallDoorDriver(Host.Drop.CommDriver() == kFossilCommDriver ? DoorDriver::Fossil
                                                                  : DoorDriver::Uart);
    // ComPort 0 gives index 255, which no driver has: the open fails with the driver's status.
    const auto index = static_cast<uint8_t>(Host.Drop.ComPort() - 1);
    if (DoorPort.Driver == DoorDriver::Uart) {
        ApplyConfiguredResources(index);
        PrepareUart(index);
    }
    PortOps.OpenPortAsFound(DoorPort.Port, index, DoorPort.InSize, DoorPort.OutSize);
    if (PortStatus != 0) {
        DoorPort.Port = nullptr;
        ReportFailure(OpenFailure(PortStatus));
        FatalPortError(static_cast<uint8_t>(PortStatus % 256), "Failed to open port...");
    }
    if (Call.CarrierCheck && !CarrierDetect(DoorPort.Port)) {
        ReportFailure("no carrier on " + PortName() + " at the start of the call");
        FatalPortError(kLostCarrierLevel, "No carrier...");
    }
    if (DoorPort.Driver == DoorDriver::Fossil) SetPortOption(DoorPort.Port, kFossilOptions);
    SetDTR(DoorPort.Port, true);
    SetRTS(DoorPort.Port, true);
    EnableHardwareFlow(DoorPort.Port, kFlowStopAt, kFlowResumeAt, kFlowRtsInCtsOut);
    InitModem(DoorPort.Modem, DoorPort.Port);
    // Closing the port at the end leaves DTR and RTS as they are.
    if (PortOptionOn(DoorPort.Port, kOptHangUpAtClose)) {
        ClearPortOption(DoorPort.Port, kOptHangUpAtClose);
    }
}
