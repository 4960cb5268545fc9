#include "comm/modem.h"

#include <new>

#include "comm/serial_heap.h"
#include "comm/timers.h"

uint16_t HangUpDelay = 8;

void InitModem(ModemRecord*& modem, PortRecord* port) {
    PortStatus = 0;
    modem = nullptr;
    void* block = GetSerialMemory(sizeof(ModemRecord));
    if (block == nullptr) {
        PortOps.ReportPortError(port, kErrNoMemory);
        return;
    }
    modem = new (block) ModemRecord{.Port = port};
}

void HangUp(ModemRecord* modem) {
    PortStatus = 0;
    SetDTR(modem->Port, false);
    DelayTicks(HangUpDelay);
    SetDTR(modem->Port, true);
}

void DoneModem(ModemRecord*& modem) {
    if (modem == nullptr) return;
    modem->~ModemRecord();
    FreeSerialMemory(modem, sizeof(ModemRecord));
    modem = nullptr;
}
