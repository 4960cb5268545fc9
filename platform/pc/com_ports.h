// The PC's serial ports as a board wires them: each UART on its I/O range and IRQ line, the
// two 8259s as the machine's interrupt controller, and the BIOS data area's table of ports.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/device_timers.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/pic.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/uart.h"

namespace pc {

// One UART on the bus: its eight ports at base, its interrupt output on one IRQ line (shared
// lines are the OR of their chips) and the timer of its character time-out.
class ComPort final : public IoDevice, private UartPins {
public:
    ComPort(uint16_t base, int irq, UartModel model, uint32_t speed_bps);
    uint8_t ReadPort(uint16_t port) override;
    void WritePort(uint16_t port, uint8_t value) override;
    void WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count) override;

    // Plugs a line in (nullptr: none). The line is not owned; it unplugs itself when it goes.
    void AttachLine(SerialLine* line) { uart_.AttachLine(line); }
    Uart& uart() { return uart_; }
    uint16_t base() const { return base_; }
    int irq() const { return irq_.irq(); }
    bool attached() const { return ports_.attached(); }  // on the bus: its range was free

private:
    void DriveIrq(bool high) override { irq_.Drive(high); }
    void ArmCharacterTimeout(int64_t clock_us) override { timeout_.ArmAt(clock_us); }
    void CancelCharacterTimeout() override { timeout_.Cancel(); }

    uint16_t base_;
    IrqSource irq_;
    DeviceTimer timeout_;
    Uart uart_;
    IoPortRange ports_;
};

struct ComSetting {
    UartModel uart = UartModel::k16550A;  // TAVRIN_COM<n>_UART
    uint32_t speed_bps = 115200;          // TAVRIN_COM<n>_SPEED: the speed the host left
    bool fitted = false;                  // COM5-COM8 only (COM1-COM4 always are): its line is set
};
constexpr int kBoardComPorts = 4;  // the ports the BIOS knows
constexpr int kComPorts = 8;       // with the four a multi-port card adds

// COM5-COM8 sit where the UART driver's table looks for them: 4220h, 4228h, 5220h, 5228h, all
// on IRQ 3. 0 for another number.
uint16_t ExtraComBase(int com);
constexpr int kExtraComIrq = 3;

// The IRQ line a PC wires COM1-COM4 to: 4, 3, 4, 3; on a PS/2 COM3 and COM4 take IRQ 3 (their
// ports are StandardComBase's).
int StandardComIrq(int com);

// Builds the 8259 pair (made the interrupt controller), COM1-COM4 for the machine's model and
// the COM5-COM8 that are fitted, and records COM1-COM4 in the BIOS data area. Replaces the
// hardware there was, in their power-on state.
void InstallSerialHardware(const std::array<ComSetting, kComPorts>& settings);
// COM1..COM8 (1-based); nullptr for any other, for COM5-COM8 not fitted, and for a port taken
// off the board.
ComPort* BoardComPort(int number);
// Takes COM1..COM8's chip off the bus and out of the BIOS data area, for a driver that drives
// the port's line itself (the FOSSIL).
void RemoveBoardComPort(int number);
PicPair* BoardInterruptControllers();

}  // namespace pc
