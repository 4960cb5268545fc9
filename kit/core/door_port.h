// The kit's port state for the call, and its few calls on the caller's port for the output
// channel, key input, the hang-up and the end of the call. Each works on the call's open port
// (DoorPort.Port); with no port open they behave as an absent port: no carrier, nothing
// received, what is sent is dropped, flushes and the hang-up do nothing.
#pragma once

#include <cstdint>

#include "comm/modem.h"
#include "comm/ports.h"

enum class DoorDriver : uint8_t { Uart, Fossil };

struct DoorPortState {
    PortRecord* Port = nullptr;  // nil while no port is open
    ModemRecord* Modem = nullptr;
    DoorDriver Driver = DoorDriver::Uart;
    PortState ShellState{};  // the port's state kept across the DOS shell
    uint16_t InSize = 5000, OutSize = 5000;
};
extern DoorPortState DoorPort;

bool DoorCarrierDetect();
bool DoorTransmitReady();  // room for one more byte
void DoorSendChar(char ch);
bool DoorCharReady();  // a received byte is waiting
// Takes the oldest received byte; false when the port reported an error for this receive.
bool DoorReceiveChar(uint8_t& ch);
void DoorFlushInput();
void DoorFlushOutput();
// What waits to be sent goes out while the carrier holds, for at most ticks: before the port
// stops sending for a while (the DOS shell), so that the last text is not left in its ring.
void DoorDrainOutput(uint16_t ticks);
// What waits to be sent goes out while the carrier holds (for at most kHangUpDrainTicks); then
// DTR low for a moment, through the modem record, or directly when there is none.
void DoorHangUp();
constexpr uint16_t kHangUpDrainTicks = 91;  // five seconds
// The end of the call's port: what waits to be sent goes out while the carrier holds (for at
// most kDrainTicks), then the input is discarded, the port closed, carrier checking switched
// off and the modem record freed.
void CloseDoorPort();
constexpr uint16_t kDrainTicks = 10;
