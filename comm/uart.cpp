#include "comm/uart.h"

#include <algorithm>
#include <new>
#include <utility>

#include "comm/serial_heap.h"
#include "platform/pc/clock.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/vectors.h"

UartDriverState UartDriver;

namespace {

constexpr uint16_t kMinBufferSize = 10;
constexpr uint16_t kMaxBufferSize = 65521;
constexpr int32_t kMinBaud = 10;
constexpr int32_t kMaxBaud = 115200;

constexpr std::array<uint16_t, kUartComPorts> kStandardBase = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                               0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<uint8_t, kUartComPorts> kStandardIrq = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr std::array<uint8_t, kUartComPorts> kStandardVector = {0x0C, 0x0B, 0x0C, 0x0B,
                                                                0x0B, 0x0B, 0x0B, 0x0B};

struct PortResources {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};
// COM3 and COM4: the PS/2's addresses, and those of the ISA machines.
constexpr PortResources kPs2Set[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr PortResources kStandardSet[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
constexpr uint8_t kCom3 = 2;
constexpr uint8_t kCom4 = 3;

// Interrupts the driver keeps on: received data, line status, modem status; and with them
// the transmitter while it sends.
constexpr uint8_t kIerReceive = pc::IER_ERBFI | pc::IER_ELSI | pc::IER_EDSSI;
constexpr uint8_t kIerSend = kIerReceive | pc::IER_ETBEI;

constexpr uint8_t kScratchPattern = 0xF0;
constexpr uint8_t kFifoProbe = pc::FCR_FIFO_ENABLE | pc::FCR_TRIGGER_14;

// Line control from the record's numbers.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};  // none odd even mark space
constexpr uint8_t kMaxParity = 4;

// The modem-status deltas the handler keeps until a masked read takes them (CTS, DSR, DCD).
constexpr uint8_t kKeptDeltas = pc::MSR_DCTS | pc::MSR_DDSR | pc::MSR_DDCD;

// Flow options of SetHardwareFlow.
constexpr uint16_t kFlowDtr = 0x01, kFlowRts = 0x02, kFlowDsr = 0x04, kFlowCts = 0x08;
constexpr uint16_t kFlowDtrLow = 0x10, kFlowRtsLow = 0x20, kFlowDsrLow = 0x40, kFlowCtsLow = 0x80;

constexpr uint8_t kMaxIrq = 15;

uint8_t Read(const PortRecord& port, uint16_t reg) {
    return pc::InPort(static_cast<uint16_t>(port.BaseAddress + reg));
}
void Write(const PortRecord& port, uint16_t reg, uint8_t value) {
    pc::OutPort(static_cast<uint16_t>(port.BaseAddress + reg), value);
}
uint8_t ReadAt(uint16_t base, uint16_t reg) {
    return pc::InPort(static_cast<uint16_t>(base + reg));
}
void WriteAt(uint16_t base, uint16_t reg, uint8_t value) {
    pc::OutPort(static_cast<uint16_t>(base + reg), value);
}

// ---- Time --------------------------------------------------------------------------------

// One character of start, eight data, parity and stop bits at the port's speed (the slowest
// before the speed is known).
int64_t CharacterTimeUs(const PortRecord& port) {
    const int64_t baud = std::clamp<int64_t>(port.Baud, kMinBaud, kMaxBaud);
    return 11 * 1000000 / baud;
}

// The transmitter waits are bounded: a chip that never empties (one that is not there, or
// whose line is stuck) costs two character times and a tick, not the program. Each look
// gives time away, so that the wait ends on the virtual clock too; the interrupt flag stays
// as the caller has it, so that no handler comes into a section that waits with it clear.
bool WaitForLineStatus(const PortRecord& port, uint8_t bits) {
    if (Read(port, pc::LSR) & bits) return true;
    const int64_t step_us = CharacterTimeUs(port);
    const int64_t limit_us = pc::ClockNowUs() + 2 * step_us + pc::kUsPerDay / pc::kTicksPerDay;
    while (pc::ClockNowUs() < limit_us) {
        GiveTimeAway(step_us);
        if (Read(port, pc::LSR) & bits) return true;
    }
    return false;
}

// ---- Chip ----------------------------------------------------------------------------------

bool UartPresent(uint16_t base) {
    // Bits that every 8250-family chip reads as zero; a bus with nothing on it reads FFh.
    if ((ReadAt(base, pc::IER) & 0xF0) != 0 || (ReadAt(base, pc::IIR) & 0x30) != 0 ||
        (ReadAt(base, pc::MCR) & 0xE0) != 0) {
        return false;
    }
    const uint8_t ier = ReadAt(base, pc::IER);
    WriteAt(base, pc::IER, 0);
    const bool cleared = ReadAt(base, pc::IER) == 0;
    WriteAt(base, pc::IER, ier);
    return cleared;
}

struct ChipStatus {
    uint8_t line;
    uint8_t modem;
};

// Reading these ends every condition the chip may hold pending; the line and modem status are
// read on the way.
ChipStatus EndPendingConditions(const PortRecord& port) {
    const uint8_t line = Read(port, pc::LSR);
    const uint8_t modem = Read(port, pc::MSR);
    Read(port, pc::RBR);
    Read(port, pc::IIR);
    return ChipStatus{line, modem};
}

void RefreshStatus(PortRecord& port) {
    const ChipStatus status = EndPendingConditions(port);
    port.LineStatus = status.line;
    port.ModemStatus = status.modem;
}

// The divisor latch, reached with DLAB set in the line control, which is then put back as lcr;
// with interrupts off, so that no handler finds DLAB set. A write sets the line control to
// latch_lcr for it.
uint16_t ReadDivisor(const PortRecord& port, uint8_t lcr) {
    pc::InterruptsOff off;
    Write(port, pc::LCR, lcr | pc::LCR_DLAB);
    const uint8_t low = Read(port, pc::DLL);
    const uint8_t high = Read(port, pc::DLM);
    Write(port, pc::LCR, lcr);
    return static_cast<uint16_t>(low | high << 8);
}

void WriteDivisor(const PortRecord& port, uint8_t latch_lcr, uint16_t divisor, uint8_t lcr) {
    pc::InterruptsOff off;
    Write(port, pc::LCR, latch_lcr);
    Write(port, pc::DLL, static_cast<uint8_t>(divisor));
    Write(port, pc::DLM, static_cast<uint8_t>(divisor >> 8));
    Write(port, pc::LCR, lcr);
}

// Turning the chip's interrupts off and on again makes a new edge for a cause still pending.
void RearmInterrupts(const PortRecord& port, uint8_t ier) {
    Write(port, pc::IER, 0);
    Write(port, pc::IER, ier);
}

pc::FarPtr SavedVector(const PortState& state) {
    return pc::FarPtr{static_cast<uint16_t>(state[10] | state[11] << 8),
                      static_cast<uint16_t>(state[8] | state[9] << 8)};
}

// The vector saved and put back is the port's own: the one its IRQ is delivered through.
void SaveChip(const PortRecord& port, PortState& state) {
    state[1] = Read(port, pc::IER);
    state[2] = Read(port, pc::MCR);
    state[3] = Read(port, pc::LCR);
    const uint16_t divisor = ReadDivisor(port, state[3]);
    state[4] = static_cast<uint8_t>(divisor);
    state[5] = static_cast<uint8_t>(divisor >> 8);
    if (IdentifyUart(port.BaseAddress, false) == kUart16550A) state[6] = Read(port, pc::IIR);
    const pc::FarPtr vector = pc::GetIntVec(port.Vector);
    state[8] = static_cast<uint8_t>(vector.offset);
    state[9] = static_cast<uint8_t>(vector.offset >> 8);
    state[10] = static_cast<uint8_t>(vector.segment);
    state[11] = static_cast<uint8_t>(vector.segment >> 8);
}

void RestoreChip(const PortRecord& port, const PortState& state) {
    Write(port, pc::IER, state[1]);
    Write(port, pc::MCR, state[2]);
    WriteDivisor(port, state[3] | pc::LCR_DLAB, static_cast<uint16_t>(state[4] | state[5] << 8),
                 state[3]);
    if (IdentifyUart(port.BaseAddress, false) == kUart16550A) {
        if ((state[6] & pc::IIR_FIFO) == pc::IIR_FIFO_ENABLED) {
            SetFifo(port.BaseAddress, true, 8);
        } else {
            SetFifo(port.BaseAddress, false, 0);
        }
    }
    pc::SetIntVec(port.Vector, SavedVector(state));
}

// The controller and mask bit of the port's IRQ.
struct IrqMask {
    uint16_t port;
    uint8_t bit;
};
IrqMask MaskOf(uint8_t irq) {
    if (irq < 8) return IrqMask{pc::PIC1_DATA, static_cast<uint8_t>(1 << irq)};
    return IrqMask{pc::PIC2_DATA, static_cast<uint8_t>(1 << (irq - 8))};
}

void SetMasked(const IrqMask& mask, bool masked) {
    const uint8_t imr = pc::InPort(mask.port);
    pc::OutPort(mask.port, masked ? imr | mask.bit : imr & static_cast<uint8_t>(~mask.bit));
}

// ---- Sending -------------------------------------------------------------------------------

// Also the path of XON and XOFF, which bypass the output ring. lsr is a line status just
// read, which may already show the holding register empty. More than one byte goes to the
// transmit FIFO in one string write.
inline void WriteToChip(PortRecord& port, const uint8_t* bytes, uint16_t count, uint8_t lsr = 0) {
    if (port.TxIntOn) port.TxIdle = false;
    if ((lsr & pc::LSR_THRE) == 0) WaitForLineStatus(port, pc::LSR_THRE);
    const auto thr = static_cast<uint16_t>(port.BaseAddress + pc::THR);
    if (count == 1) pc::OutPort(thr, bytes[0]);
    else pc::OutPortString(thr, bytes, count);
}

void WriteToChip(PortRecord& port, uint8_t byte) { WriteToChip(port, &byte, 1); }

void SetTransmitInterrupt(PortRecord& port, bool on) {
    Write(port, pc::IER, on ? kIerSend : port.IerValue);
    port.TxIntOn = on;
}

// Up to `most` bytes of the ring: one, or a transmit FIFO's worth when the transmitter-empty
// interrupt says the FIFO is on and empty. The bytes up to the ring's end go in one string.
void SendNextBytes(PortRecord& port, uint16_t most = 1, uint8_t lsr = 0) {
    if (port.OutCount == 0) return;  // StartTransmit may be called on an empty ring
    if (((port.ModemStatus ^ port.HwTxLevels) & port.HwTxMask) != 0) {
        port.TxHold = kTxHeldByHardware;
        return;
    }
    if ((port.SwFlow & kSwFlowObey) != 0 && port.PeerXoff) {
        port.TxHold = kTxHeldByXoff;
        return;
    }
    // While the transmit interrupt is on, the register holds kIerSend already.
    if (!port.TxIntOn) SetTransmitInterrupt(port, true);
    const auto to_end = static_cast<uint16_t>(port.OutEnd - port.OutTail);
    const uint16_t count = std::min({most, port.OutCount, to_end});
    WriteToChip(port, port.OutTail, count, lsr);
    port.TxHold = kTxNotHeld;
    port.OutCount = static_cast<uint16_t>(port.OutCount - count);
    port.OutTail += count;
    if (port.OutTail == port.OutEnd) port.OutTail = port.OutBuffer;
}

void WriteModemControl(PortRecord& port) { Write(port, pc::MCR, port.ModemControl); }

// OUT2 gates the chip's interrupt line on a PC.
void SetOut2(PortRecord& port, bool on) {
    port.ModemControl = static_cast<uint8_t>(on ? port.ModemControl | pc::MCR_OUT2
                                                : port.ModemControl & ~pc::MCR_OUT2);
    WriteModemControl(port);
}

// Flips the hardware flow lines: lowered holds the other side off, raised lets it send again.
void ToggleFlowLines(PortRecord& port, bool lowered) {
    port.ModemControl ^= port.HwRxMask;
    port.HwRxLowered = lowered;
    WriteModemControl(port);
}

// Puts each held-off line of lines back at the level that lets the other side send.
void ReleaseHardwareHold(PortRecord& port, uint8_t lines) {
    if (!port.HwRxLowered) return;
    port.HwRxLowered = false;
    port.ModemControl =
        static_cast<uint8_t>((port.ModemControl & ~lines) | (port.HwRxLevels & lines));
    WriteModemControl(port);
}

// The XON owed after an XOFF goes straight to the chip, ahead of whatever is queued.
void ReleaseSoftwareHold(PortRecord& port) {
    if (!port.SentXoff) return;
    port.SentXoff = false;
    WriteToChip(port, port.XonChar);
}

// ---- The interrupt handler ---------------------------------------------------------------

// One byte from the chip: a flow character obeyed, any other into the ring, holding the other
// side back as the ring fills. False when the ring was full and the byte is lost.
bool ReceiveByte(PortRecord& port) {
    port.RxByte = Read(port, pc::RBR);
    const uint8_t byte = port.RxByte;
    if ((port.SwFlow & kSwFlowObey) != 0) {
        if (byte == port.XoffChar) {
            port.PeerXoff = true;
            return true;
        }
        if (byte == port.XonChar) {
            port.PeerXoff = false;
            SendNextBytes(port);
            return true;
        }
    }
    if ((port.SwFlow & kSwFlowSend) != 0 && port.InCount >= port.XoffAt && !port.SentXoff) {
        port.SentXoff = true;
        WriteToChip(port, port.XoffChar);
    }
    if (port.HwRxMask != 0 && port.InCount >= port.HwStopAt && !port.HwRxLowered) {
        ToggleFlowLines(port, true);
    }
    if (port.InCount >= port.InSize) {
        ++port.Overflows;
        return false;
    }
    *port.InHead = byte;
    if (++port.InHead == port.InEnd) port.InHead = port.InBuffer;
    ++port.InCount;
    return true;
}

void ReceiveBytes(PortRecord& port, uint8_t iir) {
    for (;;) {
        if (!ReceiveByte(port)) return;
        if ((iir & pc::IIR_FIFO) != pc::IIR_FIFO) return;
        const uint8_t lsr = Read(port, pc::LSR);
        port.LineStatus |= lsr;
        if ((lsr & pc::LSR_DR) == 0) return;
    }
}

// What the chip holds was received too, though its interrupt may not have come yet (a FIFO
// below its trigger level waits for its time-out): taken as the handler takes it. At most a
// FIFO's worth: what arrives behind it is later input.
void TakeWhatTheChipHolds(PortRecord& port) {
    for (int n = 0; n < pc::kUartFifoDepth; ++n) {
        const uint8_t lsr = Read(port, pc::LSR);
        port.LineStatus |= lsr;
        if ((lsr & pc::LSR_DR) == 0) return;
        ReceiveByte(port);
    }
}

void TransmitterEmpty(PortRecord& port, uint8_t iir) {
    port.TxIdle = true;
    const uint8_t lsr = Read(port, pc::LSR);
    port.LineStatus |= lsr;
    if (port.OutCount > 0 && port.TxHold == kTxNotHeld) {
        // A 16550A with its FIFOs on empties its whole transmit FIFO before it asks again.
        const bool fifo = (iir & pc::IIR_FIFO) == pc::IIR_FIFO_ENABLED;
        SendNextBytes(port, static_cast<uint16_t>(fifo ? pc::kUartFifoDepth : 1), lsr);
    } else {
        SetTransmitInterrupt(port, false);
    }
}

void ModemStatusChanged(PortRecord& port) {
    port.ModemStatus = static_cast<uint8_t>(Read(port, pc::MSR) | (port.ModemStatus & kKeptDeltas));
    // CTS or DSR may have come back.
    SendNextBytes(port);
}

void ServeInterrupt(PortRecord& port) {
    // One entry serves every cause pending, in the order the chip reports them.
    for (uint8_t iir = Read(port, pc::IIR); (iir & pc::IIR_NO_INT) == 0;
         iir = Read(port, pc::IIR)) {
        switch (iir & 0x06) {
            case pc::IIR_RLS: port.LineStatus |= Read(port, pc::LSR); break;
            case pc::IIR_RDA: ReceiveBytes(port, iir); break;
            case pc::IIR_THRE: TransmitterEmpty(port, iir); break;
            case pc::IIR_MSI: ModemStatusChanged(port); break;
        }
    }
    if ((port.Options & kOptSecondController) != 0) pc::OutPort(pc::PIC2_COMMAND, pc::PIC_EOI);
    pc::OutPort(pc::PIC1_COMMAND, pc::PIC_EOI);
    // The 8259s latch an edge: a cause that came up while this entry ran would keep the line
    // high and never be seen again. Turning the chip's interrupts off and on makes a new edge.
    if (!port.Is8250B) RearmInterrupts(port, Read(port, pc::IER));
}

template <int kEntry>
void InterruptEntry(pc::Registers&) {
    if (PortRecord* port = OpenPorts[kEntry]) ServeInterrupt(*port);
}

template <int... kEntries>
std::array<pc::FarPtr, kUartPlaces> EntryAddresses(std::integer_sequence<int, kEntries...>) {
    return {pc::HandlerAddress(InterruptEntry<kEntries + 1>)...};
}

// ---- Operations ----------------------------------------------------------------------------

void FreePort(PortRecord* port) {
    FreeSerialMemory(port->InBuffer, port->InSize);
    FreeSerialMemory(port->OutBuffer, port->OutSize);
    port->~PortRecord();
    FreeSerialMemory(port, sizeof(PortRecord));
}

void ReleasePlace(PortRecord* port) {
    UartDriver.EntryTaken[port->IntEntry - 1] = false;
    OpenPorts[port->Place] = nullptr;
}

// The record and both rings, or nothing.
PortRecord* AllocatePort(uint16_t in_size, uint16_t out_size) {
    void* record = GetSerialMemory(sizeof(PortRecord));
    if (record == nullptr) return nullptr;
    PortRecord* port = new (record) PortRecord{};
    port->InBuffer = static_cast<uint8_t*>(GetSerialMemory(in_size));
    if (port->InBuffer != nullptr) port->InSize = in_size;
    port->OutBuffer = static_cast<uint8_t*>(GetSerialMemory(out_size));
    if (port->OutBuffer != nullptr) port->OutSize = out_size;
    if (port->InBuffer == nullptr || port->OutBuffer == nullptr) {
        FreePort(port);
        return nullptr;
    }
    return port;
}

void ApplyCom34Mode(uint8_t com_index) {
    const uint8_t mode = UartDriver.Com34;
    if (mode == kCom34AsSet) return;
    const bool ps2 = mode == kCom34Ps2 || (mode == kCom34ByMachine && IsPs2Machine());
    const PortResources& set = (ps2 ? kPs2Set : kStandardSet)[com_index - kCom3];
    UartDriver.Base[com_index] = set.base;
    UartDriver.Irq[com_index] = set.irq;
    UartDriver.Vector[com_index] = set.vector;
}

// Interrupt entry k serves place k: the lowest k free in both.
int TakePlace() {
    for (int k = 1; k <= kUartPlaces; ++k) {
        if (OpenPorts[k] == nullptr && !UartDriver.EntryTaken[k - 1]) return k;
    }
    return 0;
}

void UartClosePort(PortRecord*& port);
void UartGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_hardware);
void UartActivatePort(PortRecord* port, bool hook_vector);
void UartDeactivatePort(PortRecord* port, bool unhook_vector);

void UartOpenPortAsFound(PortRecord*& port, uint8_t com_index, uint16_t in_size,
                         uint16_t out_size) {
    PortStatus = 0;
    port = nullptr;
    // The tables know eight ports; beyond them there is no chip to drive.
    if (com_index >= kUartComPorts) {
        PortStatus = kErrNoUart;
        return;
    }
    if (in_size < kMinBufferSize || in_size > kMaxBufferSize || out_size < kMinBufferSize ||
        out_size > kMaxBufferSize) {
        PortStatus = kErrBufferSize;
        return;
    }
    PortRecord* opened = AllocatePort(in_size, out_size);
    if (opened == nullptr) {
        PortStatus = kErrNoMemory;
        return;
    }
    if (com_index == kCom3 || com_index == kCom4) ApplyCom34Mode(com_index);
    opened->BaseAddress = UartDriver.Base[com_index];
    opened->Vector = UartDriver.Vector[com_index];
    opened->ComIndex = com_index;
    if (!UartPresent(opened->BaseAddress)) {
        FreePort(opened);
        PortStatus = kErrNoUart;
        return;
    }
    SaveChip(*opened, opened->SavedState);
    const int place = TakePlace();
    if (place == 0) {
        FreePort(opened);
        PortStatus = kErrNoPlace;
        return;
    }
    UartDriver.EntryTaken[place - 1] = true;
    OpenPorts[place] = opened;
    opened->Place = static_cast<uint8_t>(place);
    opened->IntEntry = static_cast<uint8_t>(place);

    opened->XonChar = 17;
    opened->XoffChar = 19;
    opened->InHead = opened->InTail = opened->InBuffer;
    opened->InEnd = opened->InBuffer + in_size;
    opened->OutHead = opened->OutTail = opened->OutBuffer;
    opened->OutEnd = opened->OutBuffer + out_size;
    opened->Options = kUartDefaultOptions;
    opened->TxIdle = true;
    opened->TxBuffered = true;
    opened->TxIntOn = false;
    opened->CanPeek = true;
    opened->CloseProc = UartClosePort;
    opened->ErrorHook = DefaultErrorHook;
    opened->UserData = nullptr;
    opened->AbortFunc = DefaultAbortFunc;

    opened->Is8250B = IdentifyUart(opened->BaseAddress, false) == kUart8250B;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    UartGetLine(opened, baud, parity, data_bits, stop_bits, true);
    opened->ModemControl = Read(*opened, pc::MCR);
    opened->Irq = UartDriver.Irq[com_index];
    UartDeactivatePort(opened, false);
    UartActivatePort(opened, true);
    port = opened;
}

void UartSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                 uint8_t stop_bits);
void UartSetModemControl(PortRecord* port, bool dtr, bool rts);

void UartOpenPort(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                  uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                  uint16_t options) {
    UartOpenPortAsFound(port, com_index, in_size, out_size);
    if (PortStatus != 0) return;
    UartSetLine(port, baud, parity, data_bits, stop_bits);
    if (PortStatus != 0) {
        UartDeactivatePort(port, true);
        ReleasePlace(port);
        FreePort(port);
        port = nullptr;
        return;
    }
    port->Options =
        static_cast<uint16_t>((options & ~kProtectedOptions) | (port->Options & kProtectedOptions));
    const bool raise = (port->Options & kOptRaiseDtrRts) != 0;
    UartSetModemControl(port, raise, raise);
}

void UartClosePort(PortRecord*& port) {
    PortStatus = 0;
    PortRecord* closing = port;  // port may be the place itself
    if (closing == nullptr) return;
    UartDeactivatePort(closing, false);
    if ((closing->Options & kOptRestoreAtClose) != 0) {
        RestoreChip(*closing, closing->SavedState);
    } else {
        pc::SetIntVec(closing->Vector, SavedVector(closing->SavedState));
        SetOut2(*closing, false);
    }
    if ((closing->Options & kOptHangUpAtClose) != 0) Write(*closing, pc::MCR, 0);
    EndPendingConditions(*closing);
    ReleasePlace(closing);
    FreePort(closing);
    port = nullptr;
}

void UartSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                 uint8_t stop_bits) {
    PortStatus = 0;
    if (baud != 0 && (baud < kMinBaud || baud > kMaxBaud)) {
        ReportPortError(port, kErrSpeed);
        return;
    }
    // Framing outside the chip's choices would index past the tables.
    if (parity > kMaxParity || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
        ReportPortError(port, kErrInvalidArgument);
        return;
    }
    if (baud != 0) {
        pc::InterruptsOff off;
        const uint8_t lcr = Read(*port, pc::LCR);
        const uint32_t divisor = pc::kUartDivisorBase / static_cast<uint32_t>(baud);
        WriteDivisor(*port, pc::LCR_DLAB, static_cast<uint16_t>(divisor), lcr);
        port->Baud = baud;
    }
    port->LineControl = static_cast<uint8_t>(kParityBits[parity] | (data_bits - 5) |
                                             (stop_bits == 2 ? pc::LCR_STB : 0));
    Write(*port, pc::LCR, port->LineControl);
    port->Parity = parity;
    port->DataBits = data_bits;
    port->StopBits = stop_bits;
    if (baud != 0) RefreshStatus(*port);
}

void UartGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_hardware) {
    PortStatus = 0;
    if (from_hardware) {
        uint8_t lcr;
        uint16_t divisor;
        {
            pc::InterruptsOff off;
            WaitForLineStatus(*port, pc::LSR_TEMT);
            lcr = Read(*port, pc::LCR);
            divisor = ReadDivisor(*port, lcr);
        }
        port->Baud = divisor == 0 ? kMaxBaud : static_cast<int32_t>(pc::kUartDivisorBase / divisor);
        port->DataBits = static_cast<uint8_t>((lcr & pc::LCR_WLS) + 5);
        port->StopBits = (lcr & pc::LCR_STB) != 0 ? 2 : 1;
        // Parity enable, even select and stick: off, odd, even, mark (stick odd), space.
        static constexpr uint8_t kParityOf[8] = {0, 1, 0, 2, 0, 3, 0, 4};
        port->Parity = kParityOf[(lcr >> 3) & 7];
    }
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
}

void UartSetModemControl(PortRecord* port, bool dtr, bool rts) {
    PortStatus = 0;
    // OUT2 stays on: on a PC it gates the chip's interrupt line.
    port->ModemControl =
        static_cast<uint8_t>(pc::MCR_OUT2 | (dtr ? pc::MCR_DTR : 0) | (rts ? pc::MCR_RTS : 0));
    WriteModemControl(*port);
}

void UartGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
    PortStatus = 0;
    port->ModemControl = Read(*port, pc::MCR);
    dtr = (port->ModemControl & pc::MCR_DTR) != 0;
    rts = (port->ModemControl & pc::MCR_RTS) != 0;
}

void UartReceiveChar(PortRecord* port, uint8_t& ch) {
    PortStatus = 0;
    if (port->InCount == 0) {
        ch = 0xFF;
        ReportPortError(port, kReportedCode + kErrNoData);
        PortStatus = kErrNoData;
        return;
    }
    ch = *port->InTail;
    if (++port->InTail == port->InEnd) port->InTail = port->InBuffer;
    --port->InCount;
    uint16_t code = 0;
    if (port->LineStatus & pc::LSR_OE) {
        code = kErrOverrun;
    } else if (port->LineStatus & pc::LSR_PE) {
        code = kErrParity;
    } else if (port->LineStatus & pc::LSR_FE) {
        code = kErrFraming;
    }
    if (code != 0) {
        port->LineStatus &= static_cast<uint8_t>(~(pc::LSR_OE | pc::LSR_PE | pc::LSR_FE));
    } else if (port->Overflows > 0) {
        code = kErrBufferFull;
        port->Overflows = 0;
    }
    if (code != 0) ReportPortError(port, kReportedCode + code);
    if (port->HwRxMask != 0 && port->HwRxLowered && port->InCount < port->HwResumeAt) {
        ToggleFlowLines(*port, false);
    }
    if (port->SwFlow != 0 && port->InCount < port->XonAt) ReleaseSoftwareHold(*port);
}

void UartPeekChar(PortRecord* port, uint8_t& ch, uint16_t n) {
    PortStatus = 0;
    ch = 0xFF;
    // Position 0 would be the byte already taken; beyond the ring there is nothing.
    if (n == 0 || n > port->InSize) {
        ReportPortError(port, kErrInvalidArgument);
        return;
    }
    if (port->InCount < n) {
        ReportPortError(port, kReportedCode + kErrNoData);
        PortStatus = kErrNoData;
        return;
    }
    const size_t offset = static_cast<size_t>(port->InTail - port->InBuffer) + n - 1;
    ch = port->InBuffer[offset % port->InSize];
}

void UartStartTransmit(PortRecord* port) {
    if (port->TxIdle) SendNextBytes(*port);
}

void UartSendChar(PortRecord* port, uint8_t ch) {
    PortStatus = 0;
    if (port->OutCount >= port->OutSize) {
        ReportPortError(port, kReportedCode + kErrBufferFull);
        return;
    }
    pc::InterruptsOff off;
    *port->OutHead = ch;
    ++port->OutCount;
    if (++port->OutHead == port->OutEnd) port->OutHead = port->OutBuffer;
    UartStartTransmit(port);
}

bool UartCharReady(PortRecord* port) { return port->InCount > 0; }

bool UartTransmitReady(PortRecord* port) { return port->OutCount < port->OutSize; }

void UartSendBreak(PortRecord* port) {
    PortStatus = 0;
    pc::InterruptsOff off;
    const uint8_t lcr = Read(*port, pc::LCR);
    WaitForLineStatus(*port, pc::LSR_THRE);
    Write(*port, pc::THR, 0);
    WaitForLineStatus(*port, pc::LSR_THRE);
    // The line stays in break while that 0 byte is shifted out.
    Write(*port, pc::LCR, lcr | pc::LCR_SBRK);
    WaitForLineStatus(*port, pc::LSR_TEMT);
    Write(*port, pc::LCR, lcr);
}

void UartActivatePort(PortRecord* port, bool hook_vector) {
    pc::InterruptsOff off;
    port->IerValue = kIerReceive;
    RearmInterrupts(*port, port->IerValue);
    RefreshStatus(*port);
    port->Irq = UartDriver.Irq[port->ComIndex];
    if (port->Irq < 8) {
        port->Options &= static_cast<uint16_t>(~kOptSecondController);
    } else {
        port->Options |= kOptSecondController;
    }
    if (hook_vector) pc::SetIntVec(port->Vector, UartDriver.EntryAddress[port->IntEntry - 1]);
    SetMasked(MaskOf(port->Irq), false);
    if (port->Irq >= 8) SetMasked(MaskOf(pc::kPicCascadeIrq), false);
    port->ModemControl = Read(*port, pc::MCR);
    SetOut2(*port, true);
    port->TxIdle = true;
    port->TxIntOn = false;
}

void UartDeactivatePort(PortRecord* port, bool unhook_vector) {
    pc::InterruptsOff off;
    SetOut2(*port, false);
    Write(*port, pc::IER, 0);
    EndPendingConditions(*port);
    SetMasked(MaskOf(port->Irq), true);
    if (unhook_vector) pc::SetIntVec(port->Vector, SavedVector(port->SavedState));
}

void UartSavePortState(PortRecord* port, PortState& state) { SaveChip(*port, state); }

void UartRestorePortState(PortRecord* port, PortState& state) {
    RestoreChip(*port, state);
    RefreshStatus(*port);
}

uint8_t UartGetLineStatus(PortRecord* port) {
    port->LineStatus = Read(*port, pc::LSR);
    return port->LineStatus;
}

uint8_t UartGetModemStatus(PortRecord* port) { return port->ModemStatus; }

bool ThresholdsValid(const PortRecord& port, uint16_t stop_at, uint16_t resume_at) {
    return stop_at >= kMinBufferSize && stop_at <= port.InSize && resume_at >= kMinBufferSize &&
           resume_at <= stop_at;
}

void UartSetHardwareFlow(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                         uint16_t flow_options) {
    PortStatus = 0;
    if (!enable) {
        // A line left lowered would hold the other side off for good, and a byte held for CTS
        // or DSR would wait for good. The masks go first, so that what the raised line lets in
        // does not lower it again.
        const uint8_t lines = port->HwRxMask;
        port->HwRxMask = 0;
        port->HwTxMask = 0;
        ReleaseHardwareHold(*port, lines);
        if (port->TxHold == kTxHeldByHardware) {
            port->TxHold = kTxNotHeld;
            UartStartTransmit(port);
        }
        return;
    }
    if (flow_options == 0) {
        ReportPortError(port, kErrInvalidArgument);
        return;
    }
    if ((flow_options & (kFlowDtr | kFlowRts)) != 0 &&
        !ThresholdsValid(*port, stop_at, resume_at)) {
        ReportPortError(port, kErrThresholds);
        return;
    }
    uint8_t rx_mask = 0, rx_levels = 0, tx_mask = 0, tx_levels = 0;
    if (flow_options & kFlowDtr) rx_mask |= pc::MCR_DTR;
    if (flow_options & kFlowRts) rx_mask |= pc::MCR_RTS;
    if (flow_options & kFlowDsr) tx_mask |= pc::MSR_DSR;
    if (flow_options & kFlowCts) tx_mask |= pc::MSR_CTS;
    rx_levels = rx_mask;
    tx_levels = tx_mask;
    if (flow_options & kFlowDtrLow) rx_levels &= static_cast<uint8_t>(~pc::MCR_DTR);
    if (flow_options & kFlowRtsLow) rx_levels &= static_cast<uint8_t>(~pc::MCR_RTS);
    if (flow_options & kFlowDsrLow) tx_levels &= static_cast<uint8_t>(~pc::MSR_DSR);
    if (flow_options & kFlowCtsLow) tx_levels &= static_cast<uint8_t>(~pc::MSR_CTS);
    port->HwRxMask = rx_mask;
    port->HwRxLevels = rx_levels;
    port->HwTxMask = tx_mask;
    port->HwTxLevels = tx_levels;
    port->HwStopAt = stop_at;
    port->HwResumeAt = resume_at;
}

uint8_t UartHardwareFlowState(PortRecord* port) {
    if (port->HwRxMask == 0 && port->HwTxMask == 0) return 0;
    const bool sending_held = port->TxHold == kTxHeldByHardware;
    if (port->HwRxLowered && sending_held) return 4;
    if (sending_held) return 2;
    if (port->HwRxLowered) return 3;
    return 1;
}

void UartSetSoftwareFlow(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                         uint16_t flow_options) {
    PortStatus = 0;
    if (enable && (flow_options & kSwFlowSend) != 0 &&
        !ThresholdsValid(*port, stop_at, resume_at)) {
        ReportPortError(port, kErrThresholds);
        return;
    }
    // An XOFF already sent is answered before its flow control is changed or dropped, so that
    // the other side is not left stopped.
    ReleaseSoftwareHold(*port);
    if (!enable) {
        port->SwFlow = 0;
        return;
    }
    port->SwFlow = static_cast<uint8_t>(flow_options);
    port->XoffAt = stop_at;
    port->XonAt = resume_at;
    port->PeerXoff = false;
}

uint8_t UartSoftwareFlowState(PortRecord* port) {
    if (port->SwFlow == 0) return 0;
    if (port->SentXoff && port->PeerXoff) return 4;
    if (port->SentXoff) return 3;
    if (port->PeerXoff) return 2;
    return 1;
}

void UartSetFlowChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool force_resume) {
    if (force_resume && port->PeerXoff) {
        port->PeerXoff = false;
        if (port->OutCount > 0) UartStartTransmit(port);
    }
    if (xon != xoff) {
        port->XonChar = xon;
        port->XoffChar = xoff;
    }
}

void UartBufferStatus(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                      uint16_t& out_used) {
    in_used = port->InCount;
    out_used = port->OutCount;
    in_free = static_cast<uint16_t>(port->InSize - in_used);
    out_free = static_cast<uint16_t>(port->OutSize - out_used);
}

void UartFlushBuffers(PortRecord* port, bool flush_input, bool flush_output) {
    if (flush_input) {
        {
            pc::InterruptsOff off;
            // Otherwise a caller's last keys would come in after the flush, when the chip's
            // time-out tells of them.
            TakeWhatTheChipHolds(*port);
            port->InTail = port->InHead;
            port->InCount = 0;
        }
        ReleaseHardwareHold(*port, port->HwRxMask);
        // Straight to the chip, not queued: flushing the output as well must not throw it away.
        if (port->SwFlow != 0) ReleaseSoftwareHold(*port);
    }
    if (flush_output) {
        pc::InterruptsOff off;
        port->OutTail = port->OutHead;
        port->OutCount = 0;
    }
}

void UartSetPortResources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
    PortStatus = 0;
    // Past COM8 there is no table entry.
    if (com_index >= kUartComPorts) {
        PortStatus = kErrInvalidArgument;
        return;
    }
    int new_irq = UartDriver.Irq[com_index];
    int new_vector = UartDriver.Vector[com_index];
    if (irq != 0) {
        new_irq = irq;
        if (vector == 0) new_vector = irq < 8 ? irq + 8 : irq + 104;
    }
    if (vector != 0) {
        new_vector = vector;
        if (irq == 0) new_irq = vector <= 0x0F ? vector - 8 : vector - 104;
    }
    // Past IRQ 15 (or below 0, from a vector no controller delivers) there is no mask to clear.
    if (new_irq < 0 || new_irq > kMaxIrq) {
        PortStatus = kErrInvalidArgument;
        return;
    }
    if (base != 0) UartDriver.Base[com_index] = base;
    UartDriver.Irq[com_index] = static_cast<uint8_t>(new_irq);
    UartDriver.Vector[com_index] = static_cast<uint8_t>(new_vector);
    if (com_index == kCom3 || com_index == kCom4) UartDriver.Com34 = kCom34AsSet;
}

// The driver's own link in the exit chain keeps nothing of its own to undo: the port layer's
// exit procedure closes the ports.
void UartExitProc() { pc::RunTime.ExitProc = UartDriver.SavedExitProc; }

}  // namespace

uint8_t IdentifyUart(uint16_t base, bool check_present) {
    if (check_present && !UartPresent(base)) return kNoUart;
    // The 8250B has no scratch register.
    const uint8_t scratch = ReadAt(base, pc::SCR);
    WriteAt(base, pc::SCR, kScratchPattern);
    if (ReadAt(base, pc::SCR) != kScratchPattern) return kUart8250B;
    WriteAt(base, pc::SCR, scratch);
    // Only chips with a FIFO answer a FIFO enable in the identification's top bits.
    const uint8_t kept = ReadAt(base, pc::IIR);
    WriteAt(base, pc::FCR, kFifoProbe);
    const uint8_t fifo = ReadAt(base, pc::IIR) & pc::IIR_FIFO;
    if ((kept & pc::IIR_FIFO) != pc::IIR_FIFO_ENABLED) {
        WriteAt(base, pc::FCR, pc::FCR_FIFO_ENABLE);
        WriteAt(base, pc::FCR, 0);
    }
    switch (fifo) {
        case pc::IIR_FIFO_ENABLED: return kUart16550A;
        case pc::IIR_FIFO_UNUSABLE: return kUart16550;
        // Bit 6 alone is no chip's answer: counted as no FIFO, the one safe reading.
        default: return kUart16450;
    }
}

bool FifoEnabled(uint16_t base) {
    return (ReadAt(base, pc::IIR) & pc::IIR_FIFO) == pc::IIR_FIFO_ENABLED;
}

void SetFifo(uint16_t base, bool on, uint8_t trigger) {
    WriteAt(base, pc::FCR, pc::FCR_FIFO_ENABLE);
    if (!on) {
        WriteAt(base, pc::FCR, 0);
        return;
    }
    uint8_t level = pc::FCR_TRIGGER_14;
    if (trigger < 4) {
        level = pc::FCR_TRIGGER_1;
    } else if (trigger < 8) {
        level = pc::FCR_TRIGGER_4;
    } else if (trigger < 14) {
        level = pc::FCR_TRIGGER_8;
    }
    WriteAt(base, pc::FCR, pc::FCR_FIFO_ENABLE | level);
}

bool IsPs2Machine() {
    constexpr uint8_t kAtModel = 0xFC;
    if (pc::PeekByte(0xF000, 0xFFFE) > kAtModel) return false;
    pc::Registers regs;
    regs.ax = 0xC000;  // get system configuration
    pc::Intr(0x15, regs);
    if (regs.carry() || (regs.es == 0 && regs.bx == 0)) return false;
    const uint8_t model = pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 2));
    const uint8_t submodel = pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 3));
    if (submodel & 0x80) return false;
    if (model < kAtModel) return true;
    return model == kAtModel && submodel > 3;
}

void InstallUartDriver() {
    PortOps = PortOpsTable{
        .OpenPort = UartOpenPort,
        .OpenPortAsFound = UartOpenPortAsFound,
        .ClosePort = UartClosePort,
        .SetLine = UartSetLine,
        .GetLine = UartGetLine,
        .SetModemControl = UartSetModemControl,
        .GetModemControl = UartGetModemControl,
        .ReceiveChar = UartReceiveChar,
        .PeekChar = UartPeekChar,
        .SendChar = UartSendChar,
        .StartTransmit = UartStartTransmit,
        .CharReady = UartCharReady,
        .TransmitReady = UartTransmitReady,
        .SendBreak = UartSendBreak,
        .ActivatePort = UartActivatePort,
        .DeactivatePort = UartDeactivatePort,
        .SavePortState = UartSavePortState,
        .RestorePortState = UartRestorePortState,
        .ReportPortError = ReportPortError,
        .GetLineStatus = UartGetLineStatus,
        .GetModemStatus = UartGetModemStatus,
        .SetHardwareFlow = UartSetHardwareFlow,
        .HardwareFlowState = UartHardwareFlowState,
        .SetSoftwareFlow = UartSetSoftwareFlow,
        .SoftwareFlowState = UartSoftwareFlowState,
        .SetFlowChars = UartSetFlowChars,
        .BufferStatus = UartBufferStatus,
        .FlushBuffers = UartFlushBuffers,
        .SetPortResources = UartSetPortResources,
    };
}

void InitUartDriver() {
    UartDriver = UartDriverState{
        .Base = kStandardBase,
        .Irq = kStandardIrq,
        .Vector = kStandardVector,
        .Com34 = kCom34ByMachine,
        .EntryTaken = {},
        .EntryAddress = EntryAddresses(std::make_integer_sequence<int, kUartPlaces>{}),
        .SavedExitProc = pc::RunTime.ExitProc,
    };
    pc::RunTime.ExitProc = UartExitProc;
    InstallUartDriver();
}
