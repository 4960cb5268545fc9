// The kit's few calls on the caller's port, for the output channel and key input. Each works
// on the call's open port (Call.DoorPort); with no port open they behave as an absent port:
// no carrier, nothing received, what is sent is dropped, flushes do nothing.
#pragma once

#include <cstdint>

bool DoorCarrierDetect();
bool DoorTransmitReady();  // room for one more byte
void DoorSendChar(char ch);
bool DoorCharReady();  // a received byte is waiting
// Takes the oldest received byte; false when the port reported an error for this receive.
bool DoorReceiveChar(uint8_t& ch);
void DoorFlushInput();
void DoorFlushOutput();
void DoorHangUp();
