#include "comm/ports.h"

#include <algorithm>
#include <type_traits>

#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/uart_registers.h"

PortOpsTable PortOps;
uint16_t PortStatus = 0;
OpenPortTable OpenPorts;

namespace {

struct PortLayerState {
    pc::ExitProcedure SavedExitProc = nullptr;
};
PortLayerState PortLayer;

// An operation the installed driver does not have: 8905, and false or 0 for an answer.
template <typename Operation>
struct Stub;
template <typename Result, typename... Arguments>
struct Stub<Result (*)(Arguments...)> {
    static Result Run(Arguments...) {
        PortStatus = kErrNotSupported;
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
};
template <typename Operation>
void InstallStub(Operation& slot) {
    slot = &Stub<Operation>::Run;
}

// A failed open leaves the caller without a port, whichever driver failed.
void StubOpenPort(PortRecord*& port, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t,
                  uint16_t, uint16_t) {
    port = nullptr;
    PortStatus = kErrNotSupported;
}

void StubOpenPortAsFound(PortRecord*& port, uint8_t, uint16_t, uint16_t) {
    port = nullptr;
    PortStatus = kErrNotSupported;
}

// Runs after the kit's own exit procedure: whatever port is still open is closed by its
// driver, which also empties the place.
void PortLayerExitProc() {
    pc::RunTime.ExitProc = PortLayer.SavedExitProc;
    for (int place = 1; place <= kOpenPortPlaces; ++place) {
        if (OpenPorts[place] != nullptr) OpenPorts[place]->CloseProc(OpenPorts[place]);
    }
}

}  // namespace

void DefaultErrorHook(void*, uint16_t&) {}

bool DefaultAbortFunc() { return false; }

void InitPortLayer() {
    OpenPorts.Clear();
    PortStatus = 0;
    PortOps = PortOpsTable{};
    PortOps.ReportPortError = ReportPortError;
    InstallStubOperations();
    PortLayer.SavedExitProc = pc::RunTime.ExitProc;
    pc::RunTime.ExitProc = PortLayerExitProc;
}

void InstallStubOperations() {
    PortOps.OpenPort = StubOpenPort;
    PortOps.OpenPortAsFound = StubOpenPortAsFound;
    InstallStub(PortOps.ClosePort);
    InstallStub(PortOps.SetLine);
    InstallStub(PortOps.GetLine);
    InstallStub(PortOps.SetModemControl);
    InstallStub(PortOps.GetModemControl);
    InstallStub(PortOps.ReceiveChar);
    InstallStub(PortOps.PeekChar);
    InstallStub(PortOps.SendChar);
    InstallStub(PortOps.StartTransmit);
    InstallStub(PortOps.CharReady);
    InstallStub(PortOps.TransmitReady);
    InstallStub(PortOps.SendBreak);
    InstallStub(PortOps.ActivatePort);
    InstallStub(PortOps.DeactivatePort);
    InstallStub(PortOps.SavePortState);
    InstallStub(PortOps.RestorePortState);
    // ReportPortError stays as the driver before left it.
    InstallStub(PortOps.GetLineStatus);
    InstallStub(PortOps.GetModemStatus);
    InstallStub(PortOps.SetHardwareFlow);
    InstallStub(PortOps.HardwareFlowState);
    InstallStub(PortOps.SetSoftwareFlow);
    InstallStub(PortOps.SoftwareFlowState);
    InstallStub(PortOps.SetFlowChars);
    InstallStub(PortOps.BufferStatus);
    InstallStub(PortOps.FlushBuffers);
    InstallStub(PortOps.SetPortResources);
}

void ReportPortError(PortRecord* port, uint16_t code) {
    PortStatus = code;
    if (port->ErrorHook != DefaultErrorHook) port->ErrorHook(port->UserData, code);
}

void FlushInput(PortRecord* port) { PortOps.FlushBuffers(port, true, false); }

void FlushOutput(PortRecord* port) { PortOps.FlushBuffers(port, false, true); }

void DrainOutput(PortRecord* port, uint16_t ticks) {
    // Sending a byte takes a character time; a millisecond between looks is fine enough at
    // any speed.
    constexpr int64_t kLookEveryUs = 1000;
    PortStatus = 0;
    TickTimer timer;
    StartTimer(timer, ticks);
    while (PortStatus == 0 && port->OutCount != 0) {
        if (TimeoutOrAbort(port, timer)) {
            PortOps.ReportPortError(port, PortStatus % kReportedCode + kReportedCode);
            return;
        }
        GiveTimeAway(kLookEveryUs);
    }
}

void EnableHardwareFlow(PortRecord* port, uint16_t stop_at, uint16_t resume_at,
                        uint16_t flow_options) {
    PortOps.SetHardwareFlow(port, true, stop_at, resume_at, flow_options);
}

void SetDTR(PortRecord* port, bool on) {
    PortOps.SetModemControl(port, on, (port->ModemControl & pc::MCR_RTS) != 0);
}

void SetRTS(PortRecord* port, bool on) {
    PortOps.SetModemControl(port, (port->ModemControl & pc::MCR_DTR) != 0, on);
}

uint8_t ReadModemStatus(PortRecord* port, uint8_t keep_mask) {
    uint8_t status;
    {
        pc::InterruptsOff off;
        port->ModemStatus = PortOps.GetModemStatus(port);
        status = port->ModemStatus;
    }
    pc::InterruptsOff off;
    port->ModemStatus &= keep_mask;
    return status;
}

bool CarrierDetect(PortRecord* port) { return (ReadModemStatus(port, 0xFF) & pc::MSR_DCD) != 0; }

bool TransmitterEmpty(PortRecord* port) {
    port->LineStatus = PortOps.GetLineStatus(port);
    return (port->LineStatus & pc::LSR_TEMT) != 0;
}

void SetPortOption(PortRecord* port, uint16_t bits) { port->Options |= bits & ~kProtectedOptions; }

void ClearPortOption(PortRecord* port, uint16_t bits) {
    port->Options &= ~(bits & ~kProtectedOptions);
}

bool PortOptionOn(PortRecord* port, uint16_t bits) { return (port->Options & bits) == bits; }

bool TimeoutOrAbort(PortRecord* port, const TickTimer& timer) {
    if (TimerExpired(timer)) {
        PortStatus = kErrTimeout;
        return true;
    }
    if (port->AbortFunc()) {
        PortStatus = kErrAborted;
        return true;
    }
    return false;
}

void GiveTimeAway(int64_t step_us) {
    const int64_t now = pc::ClockNowUs();
    pc::SleepUntilUsKeepingTheFlag(std::min(pc::NextTickUs(now), now + step_us));
}
