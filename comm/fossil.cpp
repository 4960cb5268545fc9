#include "comm/fossil.h"

#include <array>
#include <new>

#include "comm/serial_heap.h"
#include "platform/dos_memory.h"
#include "platform/uart_registers.h"

FossilDriverState FossilDriver;

namespace {

constexpr uint8_t kFossilInterrupt = 0x14;
constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kUnlimited = 65535;

// Function 00h's speed codes, bits 7..5 of AL, by code.
constexpr std::array<int32_t, 8> kSpeedOfCode = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kSpeedShift = 5;
constexpr uint8_t kParityCode[3] = {0, 1, 3};  // none, odd, even

// The flow bits of function 0Fh.
constexpr uint8_t kFlowObeyXonXoff = 0x01;
constexpr uint8_t kFlowCtsRts = 0x02;
constexpr uint8_t kFlowSendXonXoff = 0x08;
// SetHardwareFlow's options that function 0Fh serves together.
constexpr uint16_t kHwFlowRts = 0x02, kHwFlowCts = 0x08;

// Status bits of function 03h.
constexpr uint8_t kInputReady = 0x01;
constexpr uint8_t kOutputRoom = 0x20;
constexpr uint8_t kTimedOut = 0x07;  // all three low bits of AH after function 02h

// Fields of the information buffer.
constexpr uint16_t kInfoInSize = 8, kInfoInFree = 10, kInfoOutSize = 12, kInfoOutFree = 14;
constexpr uint16_t kInfoSpeed = 18;

using Info = std::array<uint8_t, kFossilInfoBuffer>;

uint16_t WordAt(const Info& info, uint16_t at) {
    return static_cast<uint16_t>(info[at] | info[at + 1] << 8);
}

pc::Registers& Regs() { return FossilDriver.Regs; }

// Loads the function and the port into the block and calls the driver; the other registers
// are as the caller left them in the block.
void CallFossil(uint8_t function, uint8_t com_index) {
    Regs().set_ah(function);
    Regs().dx = com_index;
    pc::Intr(kFossilInterrupt, Regs());
}

void CallFossil(uint8_t function, uint8_t com_index, uint8_t al) {
    Regs().set_al(al);
    CallFossil(function, com_index);
}

// The driver's information, into a buffer filled with 255 first. The driver writes it into
// emulated memory: a block borrowed from DOS for the call (all 255 when none can be had).
Info ReadInformation(const PortRecord& port) {
    Info info;
    info.fill(0xFF);
    const pc::Allocation block = pc::DosAllocate(2);
    if (!block.ok()) return info;
    for (uint16_t i = 0; i < info.size(); ++i) pc::PokeByte(block.segment, i, 0xFF);
    Regs().cx = kFossilInfoBuffer;
    Regs().es = block.segment;
    Regs().di = 0;
    CallFossil(0x1B, port.ComIndex);
    for (uint16_t i = 0; i < info.size(); ++i) info[i] = pc::PeekByte(block.segment, i);
    pc::DosFree(block.segment);
    return info;
}

void ReadStatus(PortRecord* port) {
    CallFossil(0x03, port->ComIndex);
    port->ModemStatus = Regs().al();
    port->LineStatus = Regs().ah();
}

void FreePort(PortRecord* port) {
    port->~PortRecord();
    FreeSerialMemory(port, sizeof(PortRecord));
}

int TakePlace() {
    for (int place = kFirstFossilPlace; place <= kOpenPortPlaces; ++place) {
        if (OpenPorts[place] == nullptr) return place;
    }
    return 0;
}

void FossilClosePort(PortRecord*& port);
void FossilGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_hardware);

void FossilOpenPortAsFound(PortRecord*& port, uint8_t com_index, uint16_t, uint16_t) {
    PortStatus = 0;
    port = nullptr;
    Regs().bx = 0;
    CallFossil(0x04, com_index);
    if (Regs().ax != kSignature) {
        PortStatus = kErrNoFossil;
        return;
    }
    void* record = GetSerialMemory(sizeof(PortRecord));
    if (record == nullptr) {
        PortStatus = kErrNoMemory;
        return;
    }
    PortRecord* opened = new (record) PortRecord{};
    const int place = TakePlace();
    if (place == 0) {
        FreePort(opened);
        PortStatus = kErrNoPlace;
        return;
    }
    OpenPorts[place] = opened;
    opened->Place = static_cast<uint8_t>(place);
    opened->ComIndex = com_index;
    opened->Options = kFossilDefaultOptions;
    opened->InSize = kUnlimited;
    opened->OutSize = kUnlimited;
    opened->TxBuffered = false;
    opened->CanPeek = false;
    opened->TxIdle = true;
    opened->ModemControl = 0;
    opened->XonChar = 17;
    opened->XoffChar = 19;
    opened->CloseProc = FossilClosePort;
    opened->ErrorHook = DefaultErrorHook;
    opened->UserData = nullptr;
    opened->AbortFunc = DefaultAbortFunc;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    FossilGetLine(opened, baud, parity, data_bits, stop_bits, true);
    port = opened;
}

void FossilSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits);

void FossilOpenPort(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                    uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                    uint16_t options) {
    FossilOpenPortAsFound(port, com_index, in_size, out_size);
    if (PortStatus != 0) return;
    FossilSetLine(port, baud, parity, data_bits, stop_bits);
    if (PortStatus != 0) {
        const int place = port->Place;  // read before the record goes
        FreePort(port);
        OpenPorts[place] = nullptr;
        port = nullptr;
        return;
    }
    port->Options =
        static_cast<uint16_t>((options & ~kProtectedOptions) | (port->Options & kProtectedOptions));
}

// The driver and the line stay as they are.
void FossilClosePort(PortRecord*& port) {
    PortStatus = 0;
    PortRecord* closing = port;  // port may be the place itself
    if (closing == nullptr) return;
    const int place = closing->Place;
    FreePort(closing);
    OpenPorts[place] = nullptr;
    port = nullptr;
}

// The code of a speed function 00h names, or -1.
int SpeedCode(int32_t baud) {
    for (int code = 0; code < static_cast<int>(kSpeedOfCode.size()); ++code) {
        if (kSpeedOfCode[static_cast<std::size_t>(code)] == baud) return code;
    }
    return -1;
}

void FossilSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits) {
    PortStatus = 0;
    int speed_code;
    if (baud == 0) {
        speed_code = SpeedCode(port->Baud);
        if (speed_code < 0) speed_code = 0;
    } else {
        speed_code = SpeedCode(baud);
        if (speed_code < 0) {
            ReportPortError(port, kErrFossilSpeed);
            return;
        }
    }
    if (parity >= std::size(kParityCode)) {
        ReportPortError(port, kErrFossilParity);
        return;
    }
    // Outside these the fields of AL would run into each other.
    if (data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
        ReportPortError(port, kErrInvalidArgument);
        return;
    }
    const uint8_t al = static_cast<uint8_t>((data_bits - 5) + (stop_bits - 1) * 4 +
                                            kParityCode[parity] * 8 + speed_code * 32);
    Regs().set_al(al);
    Regs().set_ah(0x00);
    const uint16_t sent = Regs().ax;
    CallFossil(0x00, port->ComIndex & 7);
    if (Regs().ax == sent) {
        ReportPortError(port, kErrFossilNoAnswer);
        return;
    }
    if (baud != 0) port->Baud = baud;
    port->Parity = parity;
    port->DataBits = data_bits;
    port->StopBits = stop_bits;
}

// This driver's GetLine and SetModemControl leave PortStatus as they find it: what a caller
// tests after them is still the answer of the operation before.
void FossilGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_hardware) {
    if (from_hardware) {
        const Info info = ReadInformation(*port);
        port->Baud = kSpeedOfCode[info[kInfoSpeed] >> kSpeedShift];
        // The information block has no framing: what the kit always uses is assumed.
        port->Parity = 0;
        port->DataBits = 8;
        port->StopBits = 1;
    }
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
}

void FossilSetModemControl(PortRecord* port, bool dtr, bool rts) {
    CallFossil(0x06, port->ComIndex, dtr ? 1 : 0);
    // The FOSSIL has no call for RTS: it is only recorded.
    port->ModemControl = static_cast<uint8_t>((dtr ? pc::MCR_DTR : 0) | (rts ? pc::MCR_RTS : 0));
}

void FossilGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
    dtr = true;
    rts = true;
    ReportPortError(port, kErrNotWithFossil);
}

bool FossilCharReady(PortRecord* port) {
    ReadStatus(port);
    return (port->LineStatus & kInputReady) != 0;
}

void FossilReceiveChar(PortRecord* port, uint8_t& ch) {
    PortStatus = 0;
    if (!FossilCharReady(port)) {
        ReportPortError(port, kReportedCode + kErrNoData);
        return;
    }
    CallFossil(0x02, port->ComIndex);
    if ((Regs().ah() & kTimedOut) == kTimedOut) {
        ch = 0xFF;
        ReportPortError(port, kReportedCode + kErrTimeout);
        return;
    }
    ch = Regs().al();
    port->LineStatus = Regs().ah();
}

void FossilPeekChar(PortRecord* port, uint8_t& ch, uint16_t n) {
    // The FOSSIL shows the next byte only.
    if (n != 1) {
        ch = 0xFF;
        ReportPortError(port, kErrInvalidArgument);
        return;
    }
    CallFossil(0x0C, port->ComIndex);
    if (Regs().ah() == 0xFF) {
        ReportPortError(port, kReportedCode + kErrNoData);
        return;
    }
    PortStatus = 0;
    port->LineStatus = Regs().ah();
    ch = Regs().al();
}

void FossilSendChar(PortRecord* port, uint8_t ch) {
    PortStatus = 0;
    if ((port->Options & kOptFossilSendWaits) != 0) {
        CallFossil(0x01, port->ComIndex, ch);
    } else {
        CallFossil(0x0B, port->ComIndex, ch);
        if (Regs().ax == 0) {
            ReportPortError(port, kReportedCode + kErrBufferFull);
            return;
        }
    }
    port->ModemStatus = Regs().al();
    port->LineStatus = Regs().ah();
}

bool FossilTransmitReady(PortRecord* port) {
    ReadStatus(port);
    return (port->LineStatus & kOutputRoom) != 0;
}

void FossilSendBreak(PortRecord* port) { ReportPortError(port, kErrNotWithFossil); }

void FossilActivatePort(PortRecord*, bool) {}
void FossilDeactivatePort(PortRecord*, bool) {}
void FossilSavePortState(PortRecord*, PortState&) {}
void FossilRestorePortState(PortRecord*, PortState&) {}

uint8_t FossilGetLineStatus(PortRecord* port) {
    ReadStatus(port);
    return port->LineStatus;
}

uint8_t FossilGetModemStatus(PortRecord* port) {
    ReadStatus(port);
    return port->ModemStatus;
}

// The software half of function 0Fh's AL from SwFlow.
uint8_t SoftwareFlowBits(uint8_t sw_flow) {
    return static_cast<uint8_t>(((sw_flow & kSwFlowObey) != 0 ? kFlowObeyXonXoff : 0) |
                                ((sw_flow & kSwFlowSend) != 0 ? kFlowSendXonXoff : 0));
}

void FossilSetHardwareFlow(PortRecord* port, bool enable, uint16_t, uint16_t,
                           uint16_t flow_options) {
    PortStatus = 0;
    if (!enable) {
        CallFossil(0x0F, port->ComIndex, SoftwareFlowBits(port->SwFlow));
        port->HwRxMask = 0;
        return;
    }
    if ((flow_options & (kHwFlowRts | kHwFlowCts)) != (kHwFlowRts | kHwFlowCts)) {
        ReportPortError(port, kErrFossilFlow);
        return;
    }
    CallFossil(0x0F, port->ComIndex, kFlowCtsRts | SoftwareFlowBits(port->SwFlow));
    port->HwRxMask = 1;
}

uint8_t FossilHardwareFlowState(PortRecord* port) { return port->HwRxMask == 1 ? 1 : 0; }

void FossilSetSoftwareFlow(PortRecord* port, bool enable, uint16_t, uint16_t,
                           uint16_t flow_options) {
    PortStatus = 0;
    const uint8_t hardware = port->HwRxMask == 1 ? kFlowCtsRts : 0;
    if (!enable) {
        CallFossil(0x0F, port->ComIndex, hardware);
        port->SwFlow = 0;
        return;
    }
    CallFossil(
        0x0F, port->ComIndex,
        static_cast<uint8_t>(SoftwareFlowBits(static_cast<uint8_t>(flow_options)) | hardware));
    port->SwFlow = static_cast<uint8_t>(flow_options);
}

uint8_t FossilSoftwareFlowState(PortRecord* port) { return port->SwFlow != 0 ? 1 : 0; }

void FossilSetFlowChars(PortRecord* port, uint8_t, uint8_t, bool) {
    ReportPortError(port, kErrNotWithFossil);
}

void FossilBufferStatus(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                        uint16_t& out_used) {
    const Info info = ReadInformation(*port);
    const uint16_t in_size = WordAt(info, kInfoInSize);
    const uint16_t out_size = WordAt(info, kInfoOutSize);
    const uint16_t out_room = WordAt(info, kInfoOutFree);
    const bool slack = (port->Options & kOptFossilOneByteSlack) != 0;
    in_free = WordAt(info, kInfoInFree);
    in_used = static_cast<uint16_t>(in_size - in_free);
    out_used = static_cast<uint16_t>(out_size - out_room);
    if (slack && out_used == 1) out_used = 0;
    if ((port->Options & kOptFossilRealOutFree) != 0) {
        out_free = out_room;
        if (slack && out_room == static_cast<uint16_t>(out_size - 1)) out_free = out_size;
    } else {
        out_free = 0;
        if (out_size != 0 && static_cast<uint32_t>(out_room) * 100 / out_size > 90) {
            out_free = kUnlimited;
        }
    }
}

void FossilFlushBuffers(PortRecord* port, bool flush_input, bool flush_output) {
    if (flush_input) CallFossil(0x0A, port->ComIndex);
    if (flush_output) CallFossil(0x09, port->ComIndex);
}

void FossilSetPortResources(uint8_t, uint16_t, uint8_t, uint8_t) { PortStatus = kErrNotWithFossil; }

}  // namespace

void InstallFossilDriver() {
    InstallStubOperations();
    const auto stub_start_transmit = PortOps.StartTransmit;
    PortOps = PortOpsTable{
        .OpenPort = FossilOpenPort,
        .OpenPortAsFound = FossilOpenPortAsFound,
        .ClosePort = FossilClosePort,
        .SetLine = FossilSetLine,
        .GetLine = FossilGetLine,
        .SetModemControl = FossilSetModemControl,
        .GetModemControl = FossilGetModemControl,
        .ReceiveChar = FossilReceiveChar,
        .PeekChar = FossilPeekChar,
        .SendChar = FossilSendChar,
        .StartTransmit = stub_start_transmit,
        .CharReady = FossilCharReady,
        .TransmitReady = FossilTransmitReady,
        .SendBreak = FossilSendBreak,
        .ActivatePort = FossilActivatePort,
        .DeactivatePort = FossilDeactivatePort,
        .SavePortState = FossilSavePortState,
        .RestorePortState = FossilRestorePortState,
        .ReportPortError = ReportPortError,
        .GetLineStatus = FossilGetLineStatus,
        .GetModemStatus = FossilGetModemStatus,
        .SetHardwareFlow = FossilSetHardwareFlow,
        .HardwareFlowState = FossilHardwareFlowState,
        .SetSoftwareFlow = FossilSetSoftwareFlow,
        .SoftwareFlowState = FossilSoftwareFlowState,
        .SetFlowChars = FossilSetFlowChars,
        .BufferStatus = FossilBufferStatus,
        .FlushBuffers = FossilFlushBuffers,
        .SetPortResources = FossilSetPortResources,
    };
}

void InitFossilDriver() {
    FossilDriver = FossilDriverState{};
    InstallFossilDriver();
}
