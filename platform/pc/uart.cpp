#include "platform/pc/uart.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"

namespace pc {
namespace {

// The 8250 and 8250B differ only in a spurious interrupt of the 8250, which is not modelled;
// neither has the scratch register. The 16550's FIFOs are unreliable on the real part: here
// FCR switches its IIR bits to 10 but the receiver keeps one character, as on a 16450.
constexpr std::array<UartTraits, 5> kTraits{{
    {"8250", false, false, 0x00, 1},
    {"8250B", false, false, 0x00, 1},
    {"16450", true, false, 0x00, 1},
    {"16550", true, true, IIR_FIFO_UNUSABLE, 1},
    {"16550A", true, true, IIR_FIFO_ENABLED, kUartFifoDepth},
}};

// The receiver's character time-out, in character times since the last character in or out.
constexpr int kTimeoutCharacters = 4;

constexpr uint8_t kModemInputs = MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD;

}  // namespace

const UartTraits& TraitsOf(UartModel model) { return kTraits[static_cast<std::size_t>(model)]; }

bool ParseUartModel(std::string_view text, UartModel* model) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < kTraits.size(); ++i) {
        if (kTraits[i].name == upper) {
            *model = static_cast<UartModel>(i);
            return true;
        }
    }
    return false;
}

Uart::Uart(UartModel model, uint32_t speed_bps, UartPins* pins)
    : model_(model),
      traits_(TraitsOf(model)),
      pins_(pins),
      thre_delay_over_([this] { TellTransmitterEmpty(); }) {
    assert(pins_ != nullptr);
    const uint32_t divisor = speed_bps == 0 ? 1 : kUartDivisorBase / speed_bps;
    divisor_ = static_cast<uint16_t>(std::clamp<uint32_t>(divisor, 1, 0xFFFF));
}

Uart::~Uart() {
    if (line_ != nullptr) line_->SetListener(nullptr);
}

// ---- The register bus -------------------------------------------------------------------------

uint8_t Uart::Peek(uint16_t offset) const {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case RBR:
            if (dlab) return static_cast<uint8_t>(divisor_);
            return fifo_count_ > 0 ? fifo_[fifo_head_].value : last_read_;
        case IER: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
        case IIR: return PeekIir();
        case LCR: return lcr_;
        case MCR: return mcr_;
        case LSR: return PeekLsr();
        case MSR: return msr_inputs_ | msr_deltas_;
        default: return traits_.scratch ? scr_ : 0xFF;  // SCR; without one the bus floats
    }
}

uint8_t Uart::Read(uint16_t offset) {
    switch (offset & 7) {
        case RBR: return (lcr_ & LCR_DLAB) != 0 ? Peek(offset) : ReadRbr();
        case IIR: return ReadIir();
        case LSR: return ReadLsr();
        case MSR: return ReadMsr();
        default: return Peek(offset);
    }
}

void Uart::Write(uint16_t offset, uint8_t value) {
    const bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case THR:
            if (dlab) divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
            else WriteThr(&value, 1);
            break;
        case IER:
            if (dlab) divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
            else WriteIer(value);
            break;
        case FCR:
            if (traits_.fifo_control) WriteFcr(value);
            break;
        case LCR: WriteLcr(value); break;
        case MCR: WriteMcr(value); break;
        case SCR: scr_ = value; break;
        default: break;  // LSR and MSR: factory test registers, read only here
    }
}

void Uart::WriteString(uint16_t offset, const uint8_t* values, std::size_t count) {
    if ((offset & 7) == THR && (lcr_ & LCR_DLAB) == 0 && FifoMode()) WriteThr(values, count);
    else WriteEach(offset, values, count);
}

void Uart::WriteEach(uint16_t offset, const uint8_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Write(offset, values[i]);
}

// ---- Interrupts -------------------------------------------------------------------------------

uint8_t Uart::PendingErrors() const {
    const uint8_t top = fifo_count_ > 0 ? fifo_[fifo_head_].errors : 0;
    return (lsr_latched_ | top) & LSR_ERRORS;
}

uint8_t Uart::InterruptId() const {
    if ((ier_ & IER_ELSI) != 0 && PendingErrors() != 0) return IIR_RLS;
    if ((ier_ & IER_ERBFI) != 0) {
        if (fifo_count_ >= TriggerLevel()) return IIR_RDA;
        if (timeout_pending_) return IIR_CTI;
    }
    return TransmitterOrModemId();
}

uint8_t Uart::TransmitterOrModemId() const {
    if ((ier_ & IER_ETBEI) != 0 && thre_pending_) return IIR_THRE;
    if ((ier_ & IER_EDSSI) != 0 && msr_deltas_ != 0) return IIR_MSI;
    return IIR_NO_INT;
}

bool Uart::ReceiverInterruptShown() const {
    return interrupt_id_ == IIR_RLS || interrupt_id_ == IIR_RDA || interrupt_id_ == IIR_CTI;
}

uint8_t Uart::PeekIir() const {
    return interrupt_id_ | (fifo_enabled_ ? traits_.iir_fifo_bits : 0);
}

void Uart::UpdateIrq() { ShowInterrupt(InterruptId()); }

void Uart::ShowInterrupt(uint8_t id) {
    interrupt_id_ = id;
    // OUT2 enables the PC's tri-state buffer on INTRPT; loopback forces the OUT2 pin inactive.
    const bool high = (mcr_ & (MCR_OUT2 | MCR_LOOP)) == MCR_OUT2 && interrupt_id_ != IIR_NO_INT;
    if (high == irq_high_) return;
    irq_high_ = high;
    pins_->DriveIrq(high);
}

// ---- Receiver ---------------------------------------------------------------------------------

uint8_t Uart::PeekLsr() const {
    uint8_t lsr = LSR_THRE | LSR_TEMT | PendingErrors();
    if (fifo_count_ > 0) lsr |= LSR_DR;
    if (FifoMode() && (erroneous_count_ > 0 || (lsr_latched_ & LSR_FIFOERR) != 0)) {
        lsr |= LSR_FIFOERR;
    }
    return lsr;
}

uint8_t Uart::ReadRbr() {
    if (fifo_count_ == 0) return last_read_;
    const Received taken = fifo_[fifo_head_];
    fifo_head_ = (fifo_head_ + 1) % kUartFifoDepth;
    --fifo_count_;
    last_read_ = taken.value;
    // Errors of a character read before LSR stay shown until LSR is read, bit 7 with them: only
    // an LSR read that finds no error left in the FIFO clears it.
    if (taken.errors != 0) {
        lsr_latched_ |= taken.errors | (FifoMode() ? LSR_FIFOERR : 0);
        --erroneous_count_;
    }
    NoteInputTaken();
    NoteReceiverActivity();
    UpdateIrq();
    PullFromLine();
    return taken.value;
}

uint8_t Uart::ReadLsr() {
    const uint8_t lsr = PeekLsr();
    // The line status interrupt is the only one the read can end; the IRQ is up to date
    // after every other change, so a read that clears nothing leaves it as it is.
    if ((lsr & LSR_ERRORS) != 0) ClearLineErrors();
    return lsr;
}

void Uart::ClearLineErrors() {
    lsr_latched_ = 0;
    if (fifo_count_ > 0 && fifo_[fifo_head_].errors != 0) {
        fifo_[fifo_head_].errors = 0;
        --erroneous_count_;
    }
    UpdateIrq();
}

void Uart::PushReceived(Received received) {
    if (fifo_count_ < ReceiveCapacity()) {
        fifo_[(fifo_head_ + fifo_count_) % kUartFifoDepth] = received;
        ++fifo_count_;
        if (received.errors != 0) ++erroneous_count_;
        return;
    }
    // Overrun: the holding register is overwritten; a full FIFO keeps its characters and the
    // new one is lost in the shift register.
    lsr_latched_ |= LSR_OE;
    if (FifoMode()) return;
    if (fifo_[fifo_head_].errors != 0) --erroneous_count_;
    if (received.errors != 0) ++erroneous_count_;
    fifo_[fifo_head_] = received;
}

void Uart::ClearReceiver() {
    fifo_head_ = 0;
    fifo_count_ = 0;
    erroneous_count_ = 0;
    timeout_pending_ = false;
    if (timeout_armed_) {
        timeout_armed_ = false;
        pins_->CancelCharacterTimeout();
    }
}

void Uart::PullFromLine() {
    // A line may tell of a change while it hands over a character.
    if (line_ == nullptr || Loopback() || (mcr_ & MCR_RTS) == 0 || pulling_) return;
    pulling_ = true;
    bool pulled = false;
    LineChar received;
    while (fifo_count_ < ReceiveCapacity() && line_->Receive(&received)) {
        PushReceived(Received{received.value, static_cast<uint8_t>(received.errors & LSR_ERRORS)});
        pulled = true;
    }
    pulling_ = false;
    if (!pulled) return;
    NoteReceiverActivity();
    UpdateIrq();
}

// Reading the clock for every character would cost more than the character, so activity is
// only flagged and the timer looks once a character time: the time-out comes four to five
// character times after the last character into or out of the FIFO. At or above the trigger
// level the received-data interrupt stands in for it, so no timer runs then.
void Uart::NoteReceiverActivity() {
    if (!FifoMode()) return;
    timeout_pending_ = false;
    if (fifo_count_ == 0 || fifo_count_ >= TriggerLevel()) {
        if (timeout_armed_) pins_->CancelCharacterTimeout();
        timeout_armed_ = false;
        return;
    }
    if (timeout_armed_) {
        receiver_active_ = true;
        return;
    }
    quiet_since_us_ = ClockNowUs();
    receiver_active_ = false;
    timeout_armed_ = true;
    pins_->ArmCharacterTimeout(quiet_since_us_ + line_settings().CharacterTimeUs());
}

void Uart::CharacterTimeoutDue() {
    timeout_armed_ = false;
    if (!FifoMode() || fifo_count_ == 0 || fifo_count_ >= TriggerLevel()) return;
    const int64_t now_us = ClockNowUs();
    if (receiver_active_) {
        receiver_active_ = false;
        quiet_since_us_ = now_us;
    }
    const int64_t character_us = line_settings().CharacterTimeUs();
    const int64_t timeout_us = kTimeoutCharacters * character_us;
    if (now_us - quiet_since_us_ >= timeout_us) {
        timeout_pending_ = true;
        UpdateIrq();
        return;
    }
    timeout_armed_ = true;
    pins_->ArmCharacterTimeout(std::min(now_us + character_us, quiet_since_us_ + timeout_us));
}

void Uart::WriteFcr(uint8_t value) {
    // Switching the FIFOs on or off empties them; the other bits count only with FCR0 set.
    const bool enable = (value & FCR_FIFO_ENABLE) != 0;
    if (enable != fifo_enabled_) {
        fifo_enabled_ = enable;
        fifo_mode_ = enable && traits_.fifo_depth > 1;
        ClearReceiver();
        // The first transmitter interrupt after FCR0 changes is not delayed; it shows below.
        EndTransmitterDelay();
    }
    if (enable) {
        static constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
        trigger_level_ = kTriggerLevels[(value & FCR_TRIGGER) >> 6];
        if ((value & FCR_RCVR_RESET) != 0) ClearReceiver();
    }
    PullFromLine();
    NoteReceiverActivity();  // a new trigger level may leave characters below it
    UpdateIrq();
}

// ---- Transmitter ------------------------------------------------------------------------------

void Uart::WriteThr(const uint8_t* values, std::size_t count) {
    // The line takes the characters at once, so the holding register (or the FIFO, which takes
    // a string in one pass) is empty again at once: the interrupt line drops and rises, an edge
    // for the interrupt controller, as on the chip; after a lone character in FIFO mode it rises
    // at the end of the instruction. The interrupt is brought up to date only where it shows.
    const bool enabled = (ier_ & IER_ETBEI) != 0;
    thre_delayed_ = false;
    ClearTransmitterEmpty();
    if (Loopback()) {
        for (std::size_t i = 0; i < count; ++i) PushReceived(Received{values[i], 0});
        NoteReceiverActivity();
    } else if (line_ != nullptr) {
        line_->TransmitBlock(values, count);
    }
    // The 16550A delays its FIFO-empty interrupt by a character time when the FIFO has not held
    // two characters at once since it was last empty, so that a program may add to a lone one
    // first. The character time of a line that takes characters at once is the instruction.
    if (enabled && FifoMode() && count == 1) {
        thre_delayed_ = true;
        thre_delay_over_.Request();
    } else {
        thre_pending_ = true;
    }
    if (Loopback()) UpdateIrq();  // the receiver has the characters
    else if (thre_pending_) ShowTransmitterEmpty();
}

bool Uart::EndTransmitterDelay() {
    if (!thre_delayed_) return false;
    thre_delayed_ = false;
    thre_pending_ = true;
    return true;
}

// Only where it showed can the interrupt change, and then no cause of the receiver's was pending.
void Uart::ClearTransmitterEmpty() {
    thre_pending_ = false;
    if (interrupt_id_ == IIR_THRE) ShowInterrupt(TransmitterOrModemId());
}

void Uart::TellTransmitterEmpty() {
    if (EndTransmitterDelay()) ShowTransmitterEmpty();
}

// The transmitter's interrupt has just come up and nothing else changed: where enabled, it
// shows unless the receiver's outranks it.
void Uart::ShowTransmitterEmpty() {
    if ((ier_ & IER_ETBEI) != 0 && !ReceiverInterruptShown()) ShowInterrupt(IIR_THRE);
}

void Uart::WriteIer(uint8_t value) {
    const uint8_t enabled = value & ~ier_;
    ier_ = value & IER_MASK;
    // Enabling the interrupt while the holding register is empty raises it at once; the
    // driver's IER toggle at the end of its handler relies on that.
    if ((enabled & IER_ETBEI) != 0) {
        thre_pending_ = true;
        thre_delayed_ = false;
    }
    if ((ier_ & IER_ETBEI) == 0) thre_pending_ = false;
    UpdateIrq();
}

uint8_t Uart::ReadIir() {
    const uint8_t iir = PeekIir();
    if ((iir & (IIR_ID | IIR_NO_INT)) == IIR_THRE) ClearTransmitterEmpty();
    return iir;
}

// ---- Line and modem control -------------------------------------------------------------------

void Uart::WriteLcr(uint8_t value) {
    lcr_ = value;
    TellLineOutputs();
    TellLineSettings();
}

void Uart::WriteMcr(uint8_t value) {
    mcr_ = value & MCR_MASK;
    TellLineOutputs();
    SampleModemInputs();
    PullFromLine();
    UpdateIrq();
}

uint8_t Uart::ModemInputs() const {
    if (Loopback()) {
        uint8_t inputs = 0;
        if ((mcr_ & MCR_DTR) != 0) inputs |= MSR_DSR;
        if ((mcr_ & MCR_RTS) != 0) inputs |= MSR_CTS;
        if ((mcr_ & MCR_OUT1) != 0) inputs |= MSR_RI;
        if ((mcr_ & MCR_OUT2) != 0) inputs |= MSR_DCD;
        return inputs;
    }
    return line_ != nullptr ? line_->ModemInputs() & kModemInputs : 0;
}

void Uart::SampleModemInputs() {
    const uint8_t inputs = ModemInputs();
    const uint8_t changed = inputs ^ msr_inputs_;
    if ((changed & MSR_CTS) != 0) msr_deltas_ |= MSR_DCTS;
    if ((changed & MSR_DSR) != 0) msr_deltas_ |= MSR_DDSR;
    if ((changed & MSR_DCD) != 0) msr_deltas_ |= MSR_DDCD;
    if ((msr_inputs_ & ~inputs & MSR_RI) != 0) msr_deltas_ |= MSR_TERI;  // trailing edge only
    msr_inputs_ = inputs;
}

uint8_t Uart::ReadMsr() {
    const uint8_t msr = msr_inputs_ | msr_deltas_;
    if (msr_deltas_ == 0) return msr;  // nothing for the IRQ to lose, as with LSR
    msr_deltas_ = 0;
    UpdateIrq();
    return msr;
}

void Uart::TellLineOutputs() {
    if (line_ == nullptr) return;
    // In loopback the modem outputs are held inactive and the transmitter marks.
    const bool dtr = (mcr_ & MCR_DTR) != 0 && !Loopback();
    const bool rts = (mcr_ & MCR_RTS) != 0 && !Loopback();
    const bool brk = (lcr_ & LCR_SBRK) != 0 && !Loopback();
    if (brk != line_break_) {
        line_break_ = brk;
        line_->SetBreak(brk);
    }
    if (dtr != line_dtr_ || rts != line_rts_) {
        line_dtr_ = dtr;
        line_rts_ = rts;
        line_->SetModemOutputs(dtr, rts);
    }
}

void Uart::TellLineSettings() {
    // The divisor changes only under DLAB; the line hears of it when DLAB is cleared.
    if (line_ == nullptr || (lcr_ & LCR_DLAB) != 0) return;
    const LineSettings settings = line_settings();
    if (settings == line_settings_told_) return;
    line_settings_told_ = settings;
    line_->SetLineSettings(settings);
}

void Uart::AttachLine(SerialLine* line) {
    if (line_ != nullptr) line_->SetListener(nullptr);
    line_ = line;
    if (line_ == nullptr) {
        SampleModemInputs();
        UpdateIrq();
        return;
    }
    line_dtr_ = (mcr_ & MCR_DTR) != 0 && !Loopback();
    line_rts_ = (mcr_ & MCR_RTS) != 0 && !Loopback();
    line_break_ = (lcr_ & LCR_SBRK) != 0 && !Loopback();
    line_->SetModemOutputs(line_dtr_, line_rts_);
    line_->SetBreak(line_break_);
    line_settings_told_ = line_settings();
    line_->SetLineSettings(line_settings_told_);
    line_->SetListener(this);
    msr_inputs_ = ModemInputs();
    PullFromLine();
    UpdateIrq();
}

void Uart::LineDestroyed() {
    line_ = nullptr;
    SampleModemInputs();
    UpdateIrq();
}

void Uart::LineInputChanged() {
    SampleModemInputs();
    PullFromLine();
    UpdateIrq();
}

}  // namespace pc
