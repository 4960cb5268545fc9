#include "kit/core/door_port.h"

// Until the serial layer routes these to the open port, the kit never has one: Call.DoorPort
// stays nil, and the answers below are those of an absent port. A nil port always has room,
// so that a sender waiting for room cannot wait forever.

bool DoorCarrierDetect() { return false; }

bool DoorTransmitReady() { return true; }

void DoorSendChar(char) {}

bool DoorCharReady() { return false; }

bool DoorReceiveChar(uint8_t&) { return false; }

void DoorFlushInput() {}

void DoorFlushOutput() {}

void DoorHangUp() {}
