// The modem layer: a record bound to an open port, used for one thing, hanging up the caller
// by dropping DTR for a moment. No modem commands are sent and no responses read.
#pragma once

#include <cstdint>

#include "comm/ports.h"

struct ModemRecord {
    PortRecord* Port = nullptr;
};

// How long DTR stays low in a hang-up, in timer ticks (about 0.44 seconds).
extern uint16_t HangUpDelay;

// Modem is nil afterwards when the record cannot be had (reported through the port as 8).
void InitModem(ModemRecord*& modem, PortRecord* port);
// DTR low for HangUpDelay ticks, then up again; RTS and OUT2 keep their state.
void HangUp(ModemRecord* modem);
// Frees the record and leaves modem nil; nil is accepted.
void DoneModem(ModemRecord*& modem);
