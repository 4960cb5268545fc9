#include "platform/pc/pic.h"

#include <bit>

namespace pc {
namespace {

constexpr uint8_t Bit(int ir) { return static_cast<uint8_t>(1u << ir); }

// The PC BIOS leaves the timer, the keyboard and the cascade unmasked.
constexpr uint8_t kBootMasterImr = 0xF8;
constexpr uint8_t kBootSlaveImr = 0xFF;
// The ISA bus's IRQ 2 pin reaches the slave's input 1 (IRQ 9) on an AT.
constexpr int kRedirectedIrq = 9;

}  // namespace

Pic8259::Pic8259(uint8_t vector_base, uint8_t imr) : vector_base_(vector_base), imr_(imr) {}

uint8_t Pic8259::Read(bool data_port) const {
    if (data_port) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(bool data_port, uint8_t value) {
    if (data_port) WriteData(value);
    else WriteCommand(value);
}

void Pic8259::WriteCommand(uint8_t value) {
    if ((value & ICW1_INIT) != 0) {
        // ICW1 starts the sequence afresh: the mask cleared, nothing in service, and the edge
        // sense reset, so an input already high must go low and high again to ask.
        level_triggered_ = (value & ICW1_LTIM) != 0;
        single_ = (value & ICW1_SNGL) != 0;
        icw4_needed_ = (value & ICW1_IC4) != 0;
        auto_eoi_ = false;
        read_isr_ = false;
        imr_ = 0;
        isr_ = 0;
        irr_ = level_triggered_ ? lines_ : 0;
        expect_ = Expect::Icw2;
        return;
    }
    if ((value & OCW3_SELECT) != 0) {
        // OCW3. The poll command and the special mask mode are not modelled.
        if ((value & OCW3_RR) != 0) read_isr_ = (value & OCW3_RIS) != 0;
        return;
    }
    // OCW2. Priority stays fixed: the rotating forms end the interrupt without rotating.
    if ((value & OCW2_EOI) == 0) return;
    if ((value & OCW2_SL) != 0) {
        EndOfInterrupt(value & OCW2_LEVEL);
        return;
    }
    for (int ir = 0; ir < 8; ++ir) {
        if ((isr_ & Bit(ir)) != 0) {
            EndOfInterrupt(ir);
            return;
        }
    }
}

void Pic8259::WriteData(uint8_t value) {
    switch (expect_) {
        case Expect::Icw2:
            vector_base_ = value & 0xF8;
            expect_ = !single_ ? Expect::Icw3 : icw4_needed_ ? Expect::Icw4 : Expect::Ocw;
            break;
        case Expect::Icw3:
            // The wiring is the AT's whatever ICW3 says: the slave on the master's IR2.
            expect_ = icw4_needed_ ? Expect::Icw4 : Expect::Ocw;
            break;
        case Expect::Icw4:
            auto_eoi_ = (value & ICW4_AEOI) != 0;
            expect_ = Expect::Ocw;
            break;
        case Expect::Ocw: imr_ = value; break;  // OCW1
    }
}

void Pic8259::EndOfInterrupt(int ir) { isr_ &= static_cast<uint8_t>(~Bit(ir)); }

void Pic8259::SetLine(int ir, bool high) {
    const uint8_t bit = Bit(ir);
    if (!high) {
        // A request must stay high until it is acknowledged. (A real 8259A answers one that
        // went away with its IR7 vector; here it is simply withdrawn.)
        lines_ &= static_cast<uint8_t>(~bit);
        irr_ &= static_cast<uint8_t>(~bit);
        return;
    }
    // Edge triggered, only a rise asks.
    if (level_triggered_ || (lines_ & bit) == 0) irr_ |= bit;
    lines_ |= bit;
}

int Pic8259::HighestRequest() const {
    const auto requests = static_cast<uint8_t>(irr_ & ~imr_);
    if (requests == 0) return -1;
    const int ir = std::countr_zero(requests);
    // Fully nested: a line in service holds back itself and every line below it.
    const auto at_or_above = static_cast<uint8_t>((2u << ir) - 1);
    return (isr_ & at_or_above) != 0 ? -1 : ir;
}

uint8_t Pic8259::Acknowledge(int ir) {
    // In edge mode the request is used up; an input that stays high does not ask again.
    if (!level_triggered_) irr_ &= static_cast<uint8_t>(~Bit(ir));
    if (!auto_eoi_) isr_ |= Bit(ir);
    return static_cast<uint8_t>(vector_base_ + ir);
}

PicPair::PicPair()
    : master_(kPicMasterVectorBase, kBootMasterImr),
      slave_(kPicSlaveVectorBase, kBootSlaveImr),
      master_ports_(AttachIo(PIC1_COMMAND, 2, this)),
      slave_ports_(AttachIo(PIC2_COMMAND, 2, this)) {
    UpdateIntOutput();
}

int PicPair::AcknowledgeVector() {
    const int ir = master_.HighestRequest();
    if (ir < 0) return -1;
    int vector;
    if (ir != kPicCascadeIrq) {
        vector = master_.Acknowledge(ir);
    } else {
        master_.Acknowledge(ir);
        const int slave_ir = slave_.HighestRequest();
        vector = slave_ir < 0 ? slave_.spurious_vector() : slave_.Acknowledge(slave_ir);
        UpdateCascade();
    }
    UpdateIntOutput();
    return vector;
}

void PicPair::IrqLineChanged(int irq, bool high) {
    if (irq < 8 && irq != kPicCascadeIrq) {  // the master's own lines: most of the traffic
        master_.SetLine(irq, high);
    } else if (irq == kPicCascadeIrq || irq == kRedirectedIrq) {
        slave_.SetLine(kRedirectedIrq - 8,
                       IrqLineHigh(kPicCascadeIrq) || IrqLineHigh(kRedirectedIrq));
        UpdateCascade();
    } else {
        slave_.SetLine(irq - 8, high);
        UpdateCascade();
    }
    UpdateIntOutput();
}

uint8_t PicPair::ReadPort(uint16_t port) {
    const bool data_port = (port & 1) != 0;
    return port < PIC2_COMMAND ? master_.Read(data_port) : slave_.Read(data_port);
}

void PicPair::WritePort(uint16_t port, uint8_t value) {
    const bool data_port = (port & 1) != 0;
    if (port < PIC2_COMMAND) {
        master_.Write(data_port, value);
    } else {
        slave_.Write(data_port, value);
        UpdateCascade();
    }
    UpdateIntOutput();
}

void PicPair::UpdateCascade() { master_.SetLine(kPicCascadeIrq, slave_.int_output()); }

void PicPair::UpdateIntOutput() { SetIntOutput(master_.int_output()); }

}  // namespace pc
