// The port interface: the record of an open port, the table of driver operations every caller
// goes through, the status word every operation sets, the table of open ports, and the
// port-layer routines built on the operations.
#pragma once

#include <array>
#include <cstdint>

#include "comm/timers.h"

struct PortRecord;

using PortState = std::array<uint8_t, 12>;  // chip registers and vector found at open
using PortCloseProc = void (*)(PortRecord*& port);
using PortErrorHook = void (*)(void* user_data, uint16_t& code);
using PortAbortFunc = bool (*)();

// Option bits.
constexpr uint16_t kOptRestoreAtClose = 0x0010;    // put back the chip and vector found at open
constexpr uint16_t kOptHangUpAtClose = 0x0020;     // lower DTR and RTS at close
constexpr uint16_t kOptRaiseDtrRts = 0x0040;       // the full open raises DTR and RTS, else lowers
constexpr uint16_t kOptSecondController = 0x1000;  // the driver's own: IRQ on the second 8259
constexpr uint16_t kProtectedOptions = kOptSecondController;
constexpr uint16_t kUartDefaultOptions = 0x0077;
constexpr uint16_t kFossilDefaultOptions = kUartDefaultOptions | 0xA000;

// Values of TxHold.
constexpr uint8_t kTxNotHeld = 0;
constexpr uint8_t kTxHeldByHardware = 1;
constexpr uint8_t kTxHeldByXoff = 2;

// Bits of SwFlow.
constexpr uint8_t kSwFlowSend = 0x01;  // send XOFF/XON for the port's own input
constexpr uint8_t kSwFlowObey = 0x02;  // obey XOFF/XON from the other side

struct PortRecord {
    uint16_t BaseAddress = 0;
    uint16_t Options = 0;
    uint16_t InSize = 0;
    uint16_t InCount = 0;
    uint16_t OutSize = 0;
    uint16_t OutCount = 0;
    uint16_t Overflows = 0;  // received bytes lost to a full ring, not yet reported
    uint16_t XoffAt = 0, XonAt = 0;
    uint16_t HwStopAt = 0, HwResumeAt = 0;
    int32_t Baud = 0;
    uint8_t* InBuffer = nullptr;
    uint8_t* InHead = nullptr;  // next write
    uint8_t* InTail = nullptr;  // next read
    uint8_t* InEnd = nullptr;
    uint8_t* OutBuffer = nullptr;
    uint8_t* OutHead = nullptr;
    uint8_t* OutTail = nullptr;
    uint8_t* OutEnd = nullptr;
    uint8_t ComIndex = 0;  // 0 = COM1
    uint8_t Vector = 0;
    uint8_t Irq = 0;
    uint8_t IerValue = 0;  // written while not sending
    uint8_t Place = 0;     // 1..36 in OpenPorts
    uint8_t IntEntry = 0;  // 1..8
    uint8_t ModemStatus = 0;
    uint8_t ModemControl = 0;
    uint8_t LineStatus = 0;
    uint8_t LineControl = 0;
    uint8_t SwFlow = 0;
    bool PeerXoff = false;
    bool SentXoff = false;
    uint8_t XonChar = 17, XoffChar = 19;
    bool TxIdle = false;
    bool TxBuffered = false;
    bool TxIntOn = false;
    bool CanPeek = false;
    bool Is8250B = false;
    uint8_t Parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t DataBits = 8;
    uint8_t StopBits = 1;
    uint8_t RxByte = 0;
    uint8_t TxHold = kTxNotHeld;
    uint8_t HwTxLevels = 0, HwTxMask = 0;  // MSR_CTS, MSR_DSR
    uint8_t HwRxLevels = 0, HwRxMask = 0;  // MCR_DTR, MCR_RTS
    bool HwRxLowered = false;
    PortCloseProc CloseProc = nullptr;
    PortErrorHook ErrorHook = nullptr;
    void* UserData = nullptr;
    PortAbortFunc AbortFunc = nullptr;
    PortState SavedState{};
};

// A new port's ErrorHook and AbortFunc.
void DefaultErrorHook(void* user_data, uint16_t& code);
bool DefaultAbortFunc();

// The 29 operations, in slot order. The drivers install into the one table.
struct PortOpsTable {
    void (*OpenPort)(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                     uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                     uint16_t options);
    void (*OpenPortAsFound)(PortRecord*& port, uint8_t com_index, uint16_t in_size,
                            uint16_t out_size);
    void (*ClosePort)(PortRecord*& port);  // nil is accepted
    void (*SetLine)(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                    uint8_t stop_bits);
    void (*GetLine)(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                    uint8_t& stop_bits, bool from_hardware);
    void (*SetModemControl)(PortRecord* port, bool dtr, bool rts);
    void (*GetModemControl)(PortRecord* port, bool& dtr, bool& rts);
    void (*ReceiveChar)(PortRecord* port, uint8_t& ch);
    void (*PeekChar)(PortRecord* port, uint8_t& ch, uint16_t n);  // n = 1: the next byte
    void (*SendChar)(PortRecord* port, uint8_t ch);
    void (*StartTransmit)(PortRecord* port);
    bool (*CharReady)(PortRecord* port);
    bool (*TransmitReady)(PortRecord* port);
    void (*SendBreak)(PortRecord* port);
    void (*ActivatePort)(PortRecord* port, bool hook_vector);
    void (*DeactivatePort)(PortRecord* port, bool unhook_vector);
    void (*SavePortState)(PortRecord* port, PortState& state);
    void (*RestorePortState)(PortRecord* port, PortState& state);
    void (*ReportPortError)(PortRecord* port, uint16_t code);
    uint8_t (*GetLineStatus)(PortRecord* port);
    uint8_t (*GetModemStatus)(PortRecord* port);
    void (*SetHardwareFlow)(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                            uint16_t flow_options);
    uint8_t (*HardwareFlowState)(PortRecord* port);
    void (*SetSoftwareFlow)(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                            uint16_t flow_options);
    uint8_t (*SoftwareFlowState)(PortRecord* port);
    void (*SetFlowChars)(PortRecord* port, uint8_t xon, uint8_t xoff, bool force_resume);
    void (*BufferStatus)(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                         uint16_t& out_used);
    void (*FlushBuffers)(PortRecord* port, bool flush_input, bool flush_output);
    void (*SetPortResources)(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
};
constexpr int kPortOpsSlots = 29;
extern PortOpsTable PortOps;

extern uint16_t PortStatus;

// Basic codes; a condition met inside an operation is reported plus kReportedCode.
constexpr uint16_t kReportedCode = 10000;
constexpr uint16_t kErrNoMemory = 8;
constexpr uint16_t kErrNoPlace = 2900;
constexpr uint16_t kErrOverrun = 2901;
constexpr uint16_t kErrParity = 2902;
constexpr uint16_t kErrFraming = 2903;
constexpr uint16_t kErrBufferFull = 2921;
constexpr uint16_t kErrNoData = 2922;
constexpr uint16_t kErrTimeout = 2923;
constexpr uint16_t kErrAborted = 2926;
constexpr uint16_t kErrBufferSize = 8901;
constexpr uint16_t kErrNotSupported = 8905;
constexpr uint16_t kErrNoUart = 8906;
constexpr uint16_t kErrThresholds = 18901;
constexpr uint16_t kErrSpeed = 18903;
constexpr uint16_t kErrInvalidArgument = 18904;
constexpr uint16_t kErrNotWithFossil = 18911;

// Places 1..36: UART ports take 1..8 (with the interrupt entry of the same number), FOSSIL
// ports 9..36.
constexpr int kOpenPortPlaces = 36;
constexpr int kUartPlaces = 8;
constexpr int kFirstFossilPlace = 9;
class OpenPortTable {
public:
    PortRecord*& operator[](int place) { return places_[place - 1]; }
    void Clear() { places_.fill(nullptr); }

private:
    std::array<PortRecord*, kOpenPortPlaces> places_{};
};
extern OpenPortTable OpenPorts;

// Empties OpenPorts, installs the stub operations and chains the exit procedure that closes
// every port still open.
void InitPortLayer();
// Fills every slot but ReportPortError with an operation that reports 8905.
void InstallStubOperations();

// Sets PortStatus to code and hands it to the port's error hook.
void ReportPortError(PortRecord* port, uint16_t code);

// Port-layer routines; each needs an open port.
void FlushInput(PortRecord* port);
void FlushOutput(PortRecord* port);
// Waits up to ticks for the output to be sent; 12923 (or 12926) when it was not.
void DrainOutput(PortRecord* port, uint16_t ticks);
void EnableHardwareFlow(PortRecord* port, uint16_t stop_at, uint16_t resume_at,
                        uint16_t flow_options);
void SetDTR(PortRecord* port, bool on);
void SetRTS(PortRecord* port, bool on);
// The modem status with its delta bits; then only keep_mask's bits stay.
uint8_t ReadModemStatus(PortRecord* port, uint8_t keep_mask);
bool CarrierDetect(PortRecord* port);
bool TransmitterEmpty(PortRecord* port);
void SetPortOption(PortRecord* port, uint16_t bits);
void ClearPortOption(PortRecord* port, uint16_t bits);
bool PortOptionOn(PortRecord* port, uint16_t bits);
// True with PortStatus 2923 once the timer has run out, or 2926 when AbortFunc says so.
bool TimeoutOrAbort(PortRecord* port, const TickTimer& timer);

// Gives the rest of the moment away while a wait of the port layer goes on: the machine
// sleeps (or, on the virtual clock, moves on) until the earlier of the next tick and
// step_us from now. The interrupt flag stays as the caller has it: a wait inside a driver's
// interrupts-off section lets the chips and the clock move, and no handler in.
void GiveTimeAway(int64_t step_us);
