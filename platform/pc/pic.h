// The AT's two 8259A interrupt controllers: the master at 20h/21h takes IRQ 0-7, the slave at
// A0h/A1h IRQ 8-15 and cascades into the master's IRQ 2. Fixed priority (the lower line
// first), the fully nested mode a PC BIOS programs; requests are latched on the rising edge,
// so a device whose line stays high asks only once.
#pragma once

#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/uart_registers.h"

namespace pc {

// One 8259A: its registers and priority logic, without the bus.
class Pic8259 {
public:
    // As the BIOS leaves it: initialised for 8086 mode with the given vectors, edge triggered,
    // every line masked that is set in imr.
    Pic8259(uint8_t vector_base, uint8_t imr);

    uint8_t Read(bool data_port) const;  // IMR; IRR or ISR as OCW3 selected
    void Write(bool data_port, uint8_t value);
    void SetLine(int ir, bool high);  // an input's level

    // The line to serve next: an unmasked request above everything in service; -1: none.
    int HighestRequest() const;
    bool int_output() const { return HighestRequest() >= 0; }
    // INTA: the request goes into service; returns its vector.
    uint8_t Acknowledge(int ir);
    uint8_t spurious_vector() const { return vector_base_ | 7; }

private:
    void WriteCommand(uint8_t value);
    void WriteData(uint8_t value);
    void EndOfInterrupt(int ir);

    enum class Expect { Ocw, Icw2, Icw3, Icw4 };
    Expect expect_ = Expect::Ocw;
    bool icw4_needed_ = false;
    bool single_ = false;
    bool level_triggered_ = false;
    bool auto_eoi_ = false;
    bool read_isr_ = false;
    uint8_t vector_base_;
    uint8_t irr_ = 0, isr_ = 0, imr_;
    uint8_t lines_ = 0;  // the inputs' levels
};

// The pair on the bus, as the machine's interrupt controller.
class PicPair final : public InterruptController, public IoDevice {
public:
    PicPair();  // attaches 20h-21h and A0h-A1h
    int AcknowledgeVector() override;
    void IrqLineChanged(int irq, bool high) override;
    uint8_t ReadPort(uint16_t port) override;
    void WritePort(uint16_t port, uint8_t value) override;

private:
    void UpdateCascade();
    void UpdateIntOutput();  // the master's INT output, to the CPU

    Pic8259 master_;
    Pic8259 slave_;
    IoPortRange master_ports_;
    IoPortRange slave_ports_;
};

}  // namespace pc
