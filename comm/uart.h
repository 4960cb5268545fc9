// The interrupt-driven driver for 8250-family UARTs: the chip's registers, the two 8259s and
// an interrupt handler of its own, with the input and output rings and both kinds of flow
// control kept in the handler. It fills all of PortOps.
#pragma once

#include <array>
#include <cstdint>

#include "comm/ports.h"
#include "platform/dos/runtime.h"
#include "platform/pc/memory.h"

constexpr int kUartComPorts = 8;  // ComIndex 0..7: COM1..COM8

// What IdentifyUart answers.
enum UartKind : uint8_t {
    kNoUart = 0,  // only when asked to check for a chip
    kUart8250B = 1,
    kUart16450 = 2,  // or an 8250A: no FIFO
    kUart16550 = 3,  // a FIFO that does not work
    kUart16550A = 4,
};

// How COM3 and COM4 find their resources at open.
enum Com34Mode : uint8_t {
    kCom34Ps2 = 0,        // always the PS/2 set
    kCom34Standard = 1,   // always the standard set
    kCom34ByMachine = 2,  // the PS/2 set on a PS/2-type machine
    kCom34AsSet = 3,      // as SetPortResources left them
};

struct UartDriverState {
    std::array<uint16_t, kUartComPorts> Base{};
    std::array<uint8_t, kUartComPorts> Irq{};
    std::array<uint8_t, kUartComPorts> Vector{};
    uint8_t Com34 = kCom34ByMachine;
    std::array<bool, kUartPlaces> EntryTaken{};          // entry k at index k - 1
    std::array<pc::FarPtr, kUartPlaces> EntryAddress{};  // where entry k is reached
    pc::ExitProcedure SavedExitProc = nullptr;
};
extern UartDriverState UartDriver;

// The driver's start-up: its tables, its interrupt entries (none taken), its exit procedure,
// and its operations installed as the default driver.
void InitUartDriver();
void InstallUartDriver();

// 0..4 as UartKind. Step by step as the chips tell themselves apart; leaves a FIFO that was on
// switched on (with the 14-byte trigger) and one that was off switched off.
uint8_t IdentifyUart(uint16_t base, bool check_present);
bool FifoEnabled(uint16_t base);
// Trigger below 4, 8, 14 or not: 1, 4, 8 or 14 bytes.
void SetFifo(uint16_t base, bool on, uint8_t trigger);
// The BIOS's system configuration says the machine has the PS/2's COM3/COM4 addresses.
bool IsPs2Machine();
