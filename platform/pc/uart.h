// The 8250-family UART as a register model: one class for the 8250, 8250B, 16450, 16550 and
// 16550A, their differences held in one table. The chip talks to its line through SerialLine
// and to the board through UartPins (its interrupt output, and the timer of the FIFO's
// character time-out), so that its register logic stands on its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc/device_timers.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/uart_registers.h"

namespace pc {

enum class UartModel { k8250, k8250B, k16450, k16550, k16550A };

struct UartTraits {
    std::string_view name;
    bool scratch;           // has the scratch register
    bool fifo_control;      // answers FCR writes
    uint8_t iir_fifo_bits;  // IIR bits 7-6 while FCR_FIFO_ENABLE is set
    int fifo_depth;         // receive characters held in FIFO mode
};
const UartTraits& TraitsOf(UartModel model);
// "8250", "8250B", "16450", "16550", "16550A" (any case); false for anything else.
bool ParseUartModel(std::string_view text, UartModel* model);

// The board side of the chip. The interrupt line is what reaches the bus: the chip's INTRPT
// output gated by OUT2, as a PC wires it.
class UartPins {
public:
    virtual void DriveIrq(bool high) = 0;
    virtual void ArmCharacterTimeout(int64_t clock_us) = 0;
    virtual void CancelCharacterTimeout() = 0;

protected:
    ~UartPins() = default;
};

class Uart : public SerialLineListener {
public:
    // Starts as a host leaves a port for its door: DTR, RTS and OUT2 on, 8N1 at speed_bps,
    // interrupts off.
    Uart(UartModel model, uint32_t speed_bps, UartPins* pins);
    ~Uart();
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // The register bus, by offset from the base (0..7).
    uint8_t Read(uint16_t offset);
    void Write(uint16_t offset, uint8_t value);
    // A string of writes to one register (REP OUTSB). In FIFO mode the transmit FIFO takes a
    // string to THR in one pass; any other register, or a chip without FIFOs, one at a time.
    void WriteString(uint16_t offset, const uint8_t* values, std::size_t count);
    // What a read would answer, without its side effects: for tests and tracing.
    uint8_t Peek(uint16_t offset) const;

    // Plugs a line in (nullptr: nothing attached, no carrier). The line gets the chip's
    // outputs and settings; its inputs count as there from the start, with no deltas.
    void AttachLine(SerialLine* line);
    // The board's timer for the character time-out has run out.
    void CharacterTimeoutDue();

    UartModel model() const { return model_; }
    LineSettings line_settings() const { return LineSettings{divisor_, FramingOf(lcr_)}; }

    void LineInputChanged() override;
    void LineDestroyed() override;

private:
    struct Received {
        uint8_t value;
        uint8_t errors;
    };
    static uint8_t FramingOf(uint8_t lcr) { return lcr & ~(LCR_SBRK | LCR_DLAB); }

    bool FifoMode() const { return fifo_mode_; }
    int ReceiveCapacity() const { return fifo_mode_ ? traits_.fifo_depth : 1; }
    int TriggerLevel() const { return fifo_mode_ ? trigger_level_ : 1; }
    bool Loopback() const { return (mcr_ & MCR_LOOP) != 0; }
    uint8_t PendingErrors() const;
    uint8_t InterruptId() const;           // IIR bits 3-0
    uint8_t TransmitterOrModemId() const;  // the same with no receiver cause pending
    bool ReceiverInterruptShown() const;
    uint8_t PeekIir() const;
    uint8_t PeekLsr() const;
    uint8_t ModemInputs() const;

    // Out of line, so that the reads and the string writes a driver makes for every interrupt
    // need no stack frame.
    [[gnu::noinline]] uint8_t ReadRbr();
    uint8_t ReadIir();
    uint8_t ReadLsr();
    void ClearLineErrors();  // what LSR showed: its interrupt ends
    uint8_t ReadMsr();
    void WriteThr(const uint8_t* values, std::size_t count);
    [[gnu::noinline]] void WriteEach(uint16_t offset, const uint8_t* values, std::size_t count);
    bool EndTransmitterDelay();  // false when it was not delayed
    void TellTransmitterEmpty();
    void ShowTransmitterEmpty();
    void ClearTransmitterEmpty();  // by a read of IIR or a write to THR
    void WriteIer(uint8_t value);
    void WriteFcr(uint8_t value);
    void WriteLcr(uint8_t value);
    void WriteMcr(uint8_t value);

    void PushReceived(Received received);
    void ClearReceiver();
    void PullFromLine();
    void SampleModemInputs();
    void NoteReceiverActivity();
    void TellLineOutputs();
    void TellLineSettings();
    void UpdateIrq();
    void ShowInterrupt(uint8_t id);  // the IIR bits 3-0 the causes now give

    UartModel model_;
    const UartTraits& traits_;
    UartPins* pins_;
    SerialLine* line_ = nullptr;

    std::array<Received, kUartFifoDepth> fifo_{};
    int fifo_head_ = 0, fifo_count_ = 0;
    int erroneous_count_ = 0;  // characters held with errors, for LSR_FIFOERR
    uint8_t last_read_ = 0;    // RBR read while empty answers the character before
    uint8_t lsr_latched_ = 0;  // shown until LSR is read: overruns, errors of characters read
    bool pulling_ = false;
    bool fifo_enabled_ = false;
    bool fifo_mode_ = false;  // enabled, on a chip whose FIFO holds more than one character
    int trigger_level_ = 1;   // of the FIFO, in characters
    bool timeout_pending_ = false;
    bool timeout_armed_ = false;
    bool receiver_active_ = false;  // a character in or out since the timer last looked
    int64_t quiet_since_us_ = 0;    // no character in or out since then

    uint8_t ier_ = 0, lcr_ = LCR_8N1, mcr_ = MCR_DTR | MCR_RTS | MCR_OUT2, scr_ = 0;
    uint16_t divisor_ = 1;
    bool thre_pending_ = false;  // the transmitter-empty interrupt, until IIR or THR clears it
    // In FIFO mode the interrupt after a lone character comes a character time late, at the
    // end of the instruction that wrote it (the line has it at once).
    bool thre_delayed_ = false;
    BoundaryTask thre_delay_over_;
    uint8_t msr_inputs_ = 0, msr_deltas_ = 0;

    // IIR bits 3-0 as of the last change of the causes: every change brings the IRQ up to date.
    uint8_t interrupt_id_ = IIR_NO_INT;
    bool irq_high_ = false;
    bool line_dtr_ = false, line_rts_ = false, line_break_ = false;
    LineSettings line_settings_told_{0, 0};
};

}  // namespace pc
