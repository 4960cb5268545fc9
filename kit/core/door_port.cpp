#include "kit/core/door_port.h"

#include "comm/timers.h"
#include "kit/core/call_state.h"

DoorPortState DoorPort;

namespace {

// A byte takes a character time to leave the chip; a millisecond between looks is fine enough
// at any speed.
constexpr int64_t kLookEveryUs = 1000;

// The chip alone can look empty for a moment while the ring still holds bytes for it, so both
// count.
bool OutputWaiting(PortRecord* port) { return port->OutCount != 0 || !TransmitterEmpty(port); }

// While the carrier holds: the ring first, then the few bytes the chip still holds, within one
// limit.
void DrainWhileConnected(PortRecord* port, uint16_t ticks) {
    if (!CarrierDetect(port) || !OutputWaiting(port)) return;
    TickTimer limit;
    StartTimer(limit, ticks);
    DrainOutput(port, ticks);
    while (!TransmitterEmpty(port) && !TimerExpired(limit)) GiveTimeAway(kLookEveryUs);
}

}  // namespace

bool DoorCarrierDetect() { return DoorPort.Port != nullptr && CarrierDetect(DoorPort.Port); }

bool DoorTransmitReady() {
    return DoorPort.Port == nullptr || PortOps.TransmitReady(DoorPort.Port);
}

void DoorSendChar(char ch) {
    if (DoorPort.Port != nullptr) PortOps.SendChar(DoorPort.Port, static_cast<uint8_t>(ch));
}

bool DoorCharReady() { return DoorPort.Port != nullptr && PortOps.CharReady(DoorPort.Port); }

bool DoorReceiveChar(uint8_t& ch) {
    if (DoorPort.Port == nullptr) return false;
    PortOps.ReceiveChar(DoorPort.Port, ch);
    return PortStatus == 0;
}

void DoorFlushInput() {
    if (DoorPort.Port != nullptr) FlushInput(DoorPort.Port);
}

void DoorFlushOutput() {
    if (DoorPort.Port != nullptr) FlushOutput(DoorPort.Port);
}

void DoorDrainOutput(uint16_t ticks) {
    if (DoorPort.Port != nullptr) DrainWhileConnected(DoorPort.Port, ticks);
}

void DoorHangUp() {
    if (DoorPort.Port == nullptr) return;
    // A line hangs up as soon as DTR drops: the last message goes out first.
    DrainWhileConnected(DoorPort.Port, kHangUpDrainTicks);
    if (DoorPort.Modem != nullptr) {
        HangUp(DoorPort.Modem);
        return;
    }
    // No modem record (its memory could not be had): the same drop of DTR, done here.
    SetDTR(DoorPort.Port, false);
    DelayTicks(HangUpDelay);
    SetDTR(DoorPort.Port, true);
}

void CloseDoorPort() {
    DrainWhileConnected(DoorPort.Port, kDrainTicks);
    FlushInput(DoorPort.Port);
    PortOps.ClosePort(DoorPort.Port);
    DoorPort.Port = nullptr;
    Call.CarrierCheck = false;
    DoneModem(DoorPort.Modem);
}
