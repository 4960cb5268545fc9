// The IRQ lines 0-15, the devices that drive them and the controller that turns them into
// interrupts.
#pragma once

#include <cstdint>

namespace pc {

// IRQ lines 0-15. A device drives a line through its own source; a line is high while any of
// its sources is (COM1 and COM3 share IRQ 4). Not copyable: a source stands for one output.
class IrqSource {
public:
    IrqSource() = default;
    IrqSource(const IrqSource&) = delete;
    IrqSource& operator=(const IrqSource&) = delete;
    ~IrqSource();  // lowers its line
    // Moves the source to another line (-1: none, Drive then does nothing); a high source
    // lowers the old line and raises the new one.
    void Connect(int irq);
    void Drive(bool high);
    int irq() const { return irq_; }
    bool high() const;

private:
    int irq_ = -1;
    bool high_ = false;
    uint64_t epoch_ = 0;  // the machine the contribution was made to
};
bool IrqLineHigh(int irq);

// The source of hardware interrupts (the 8259 pair, or a test's): told of every change of a
// line's level, and asked at every boundary while the flag is set for the vector to deliver
// now, which it acknowledges. A controller that keeps its INT output up to date (the CPU's
// INTR pin) is asked only while that is high, which spares a call at every boundary.
class InterruptController {
public:
    virtual ~InterruptController();
    virtual int AcknowledgeVector() = 0;  // -1 when nothing is pending
    virtual void IrqLineChanged(int /*irq*/, bool /*high*/) {}
    bool may_request() const { return int_output_; }

protected:
    // Low only while AcknowledgeVector would answer -1; a controller that never sets it is
    // asked every time.
    void SetIntOutput(bool high) { int_output_ = high; }

private:
    bool int_output_ = true;
};
// The controller set is told at once of the lines already high.
void SetInterruptController(InterruptController* controller);

namespace detail {
// Stands in while no controller is set: nothing is ever pending.
class NoController : public InterruptController {
public:
    NoController() { SetIntOutput(false); }
    int AcknowledgeVector() override { return -1; }
};
extern NoController no_controller;
// Every line low, no controller: sources from before touch nothing.
void ResetIrqLines();
}  // namespace detail

}  // namespace pc
