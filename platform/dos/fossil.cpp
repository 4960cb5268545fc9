#include "platform/dos/fossil.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <string_view>

#include "platform/dos/dos_memory.h"
#include "platform/pc/idle.h"
#include "platform/pc/memory.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/vectors.h"

namespace pc {
namespace {

constexpr uint8_t kXon = 17;
constexpr uint8_t kXoff = 19;
constexpr uint8_t kDriverRevision = 1;
constexpr std::string_view kIdentification = "TAVRiN PC FOSSIL, revision 5";
// The driver's block: the entry point at 0, the signature word at 6 and the highest function
// at 8, as programs look for them through the vector; the identification after them.
constexpr uint16_t kSignatureOffset = 6;
constexpr uint16_t kMaxFunctionOffset = 8;
constexpr uint16_t kIdentificationOffset = 0x10;
constexpr uint16_t kDriverParagraphs = 4;
// Flow control holds the other side off at three quarters full and lets it go at a quarter.
constexpr uint16_t kHoldAt = kFossilBufferSize / 4 * 3;
constexpr uint16_t kReleaseAt = kFossilBufferSize / 4;
// Bits 7..5 of function 00h's AL.
constexpr std::array<uint32_t, 8> kSpeedOfCode = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kSpeedCodeShift = 5;
constexpr uint8_t kFramingBits = 0x1F;  // word length, stop bits, parity: as the LCR's

// The code of the fastest speed function 00h names that is not above bps (300's below it):
// the information block's speed byte cannot name the others.
uint8_t SpeedCodeNear(uint32_t bps) {
    uint8_t best = 2;  // 300
    for (uint8_t code = 0; code < kSpeedOfCode.size(); ++code) {
        if (kSpeedOfCode[code] <= bps && kSpeedOfCode[code] > kSpeedOfCode[best]) best = code;
    }
    return best;
}

class Ring {
public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == bytes_.size(); }
    uint16_t count() const { return static_cast<uint16_t>(count_); }
    uint16_t free() const { return static_cast<uint16_t>(bytes_.size() - count_); }
    uint8_t front() const { return bytes_[head_]; }
    // The bytes from the front that lie in one piece, and their count.
    const uint8_t* run() const { return &bytes_[head_]; }
    std::size_t run_size() const { return std::min(count_, bytes_.size() - head_); }
    void Drop(std::size_t count) {
        head_ = (head_ + count) % bytes_.size();
        count_ -= count;
    }
    void Push(uint8_t byte) {
        bytes_[(head_ + count_) % bytes_.size()] = byte;
        ++count_;
    }
    uint8_t Pop() {
        const uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % bytes_.size();
        --count_;
        return byte;
    }
    void Clear() { head_ = count_ = 0; }

private:
    std::array<uint8_t, kFossilBufferSize> bytes_{};
    std::size_t head_ = 0, count_ = 0;
};

class FossilPort final : public SerialLineListener {
public:
    explicit FossilPort(std::size_t number) : number_(number) {}
    ~FossilPort() { Detach(); }
    void Attach(SerialLine* line, uint32_t speed_bps) {
        Detach();
        UseLine(line);
        settings_ = LineSettings{static_cast<uint16_t>(kUartDivisorBase / speed_bps), LCR_8N1};
        speed_code_ = static_cast<uint8_t>(SpeedCodeNear(speed_bps) << kSpeedCodeShift | LCR_8N1);
        if (line_ == nullptr) return;
        line_->SetListener(this);
        line_->SetLineSettings(settings_);
        WriteModemOutputs();
        LineInputChanged();
    }
    // The status before every byte and the byte itself are answered here; the rest by
    // ServeOther, so that these two need no frame of their own.
    void Serve(Registers& regs) {
        Pump();
        const uint8_t function = regs.ah();
        if (function == 0x03 || (function == 0x01 && !to_send_.full())) {
            if (function == 0x01) Send(regs.al());
            assert(status_ == MakeStatus());
            regs.ax = status_;
            return;
        }
        if (function == 0x0B && !to_send_.full()) {
            Send(regs.al());
            regs.ax = 1;
            return;
        }
        ServeOther(regs);
    }

private:
    // As a driver run by the chip's interrupts, the port keeps what the line last reported and
    // looks at the line again only when it tells of a change: a call that moves one byte costs
    // no question to the line.
    void LineInputChanged() override {
        // What was sent before the change had gone out before it, as flow control then let it.
        if (!pumping_) SendWaiting();
        line_may_hold_input_ = true;
        if (line_ != nullptr) modem_inputs_ = line_->ModemInputs();
        StatusChanged();
        Pump();
    }
    void LineDestroyed() override { UseLine(nullptr); }
    void LineCollectsOutput() override { SendWaiting(); }
    // What waits goes to the old line before the port lets go of it.
    void Detach() {
        if (line_ == nullptr) return;
        SendWaiting();
        line_->SetListener(nullptr);
        UseLine(nullptr);
    }
    // The line, and the port's place among those INT 14h serves.
    void UseLine(SerialLine* line);

    // Moves what flow control lets through; a change the line reports meanwhile (a byte sent
    // to a loopback comes straight back) is taken in the same call. Every call pumps for
    // input, and most find none: that is answered here. Output waits for SendWaiting.
    void Pump() {
        if (line_may_hold_input_) MoveBytes();
    }
    // The transmit buffer to the line as far as flow control lets it, as the chip's transmitter
    // interrupts drain it: when it fills, when the line collects, when the line tells of a
    // change, and before every call but the status and the sends.
    void SendWaiting() {
        if (line_ != nullptr && !to_send_.empty()) MoveBytes();
    }
    void MoveBytes();
    void Send(uint8_t byte);
    void ReceiveFromLine();
    void SendToLine();
    bool MaySend();
    void HoldOrRelease();
    void WriteModemOutputs() {
        if (line_ != nullptr) line_->SetModemOutputs(dtr_, !rts_lowered_);
    }
    bool Carrier() const { return line_ != nullptr && (modem_inputs_ & MSR_DCD) != 0; }
    // The status as the buffers and the line's inputs stand, made again at each change of
    // them: it is asked before every byte sent and answered after it.
    uint16_t MakeStatus() const;
    void StatusChanged() { status_ = MakeStatus(); }
    [[gnu::noinline]] void ServeOther(Registers& regs);
    void SetLine(uint8_t code);
    void WriteInformation(Registers& regs);
    void SetFlow(uint8_t flow);
    void PurgeInput();

    const std::size_t number_;  // DX
    SerialLine* line_ = nullptr;
    Ring received_, to_send_;
    uint8_t flow_ = 0;
    bool peer_xoff_ = false;    // the other side sent XOFF
    bool sent_xoff_ = false;    // this side sent XOFF and owes XON
    bool rts_lowered_ = false;  // RTS is down to hold the other side off
    bool dtr_ = true;
    bool pumping_ = false, pump_again_ = false;
    // Told of input, and not yet seen it all taken; never without a line.
    bool line_may_hold_input_ = false;
    uint8_t modem_inputs_ = 0;          // as the line last reported them
    uint16_t status_ = 0;
    uint8_t speed_code_ = 0;  // function 00h's AL as last set, for the information block
    LineSettings settings_;
};

struct FossilState {
    bool installed = false;
    uint16_t segment = 0;
    std::array<std::unique_ptr<FossilPort>, kFossilPorts> ports;
    // The ports that have a line, by DX, kept as lines come and go: a call finds its port
    // with one look.
    std::array<FossilPort*, kFossilPorts> serving{};
};
// Never destroyed: a line outliving the program's end may still unplug from its port.
FossilState& fossil = *new FossilState;

void FossilPort::UseLine(SerialLine* line) {
    line_ = line;
    if (line == nullptr) line_may_hold_input_ = false;  // so that Pump need not ask for a line
    fossil.serving[number_] = line != nullptr ? this : nullptr;
    StatusChanged();
}

void FossilPort::MoveBytes() {
    if (pumping_) {
        pump_again_ = true;
        return;
    }
    pumping_ = true;
    do {
        pump_again_ = false;
        // What was sent before the line's news goes first; most pumps are for input alone.
        if (!to_send_.empty()) SendToLine();
        ReceiveFromLine();
        if (!to_send_.empty()) SendToLine();
    } while (pump_again_ && line_ != nullptr);
    pumping_ = false;
}

void FossilPort::ReceiveFromLine() {
    LineChar received;
    bool took_input = false;
    while (line_ != nullptr && line_may_hold_input_ && !received_.full() && !rts_lowered_) {
        // A change the line tells of while it hands a character over sets it again.
        line_may_hold_input_ = false;
        if (!line_->Receive(&received)) break;
        line_may_hold_input_ = true;
        if ((flow_ & kFossilObeyXonXoff) != 0 &&
            (received.value == kXoff || received.value == kXon)) {
            peer_xoff_ = received.value == kXoff;
            continue;
        }
        received_.Push(received.value);
        took_input = true;
        HoldOrRelease();
    }
    // As a UART's receive interrupt does: the program is about to answer what came, and its
    // next idle calls must not sleep on with it waiting in the buffer.
    if (!took_input) return;
    StatusChanged();
    NoteInputTaken();
}

bool FossilPort::MaySend() {
    if ((flow_ & kFossilObeyXonXoff) != 0 && peer_xoff_) return false;
    return (flow_ & kFossilCtsRts) == 0 || (modem_inputs_ & MSR_CTS) != 0;
}

// Every byte waits its turn in the buffer; a full buffer goes to the line at once.
void FossilPort::Send(uint8_t byte) {
    to_send_.Push(byte);
    if (to_send_.count() == 1 || to_send_.full()) StatusChanged();  // no longer empty, or full
    if (to_send_.full()) SendWaiting();
}

// In runs no longer than the line takes before it may drop CTS, so that CTS holds the buffer
// at the same byte as one byte at a time.
void FossilPort::SendToLine() {
    const uint16_t waiting = to_send_.count();
    while (line_ != nullptr && !to_send_.empty() && MaySend()) {
        const std::size_t count = std::min(to_send_.run_size(), line_->TakesBeforeItMayHold());
        line_->TransmitBlock(to_send_.run(), count);
        to_send_.Drop(count);
    }
    if (to_send_.count() != waiting) StatusChanged();
}

// The other side is held off at the high mark and let go at the low one, by whichever kinds
// of receive flow control are on.
void FossilPort::HoldOrRelease() {
    if (line_ == nullptr) return;
    const uint16_t waiting = received_.count();
    if (waiting >= kHoldAt) {
        if ((flow_ & kFossilSendXonXoff) != 0 && !sent_xoff_) {
            sent_xoff_ = true;
            line_->Transmit(kXoff);
        }
        if ((flow_ & kFossilCtsRts) != 0 && !rts_lowered_) {
            rts_lowered_ = true;
            WriteModemOutputs();
        }
    } else if (waiting < kReleaseAt) {
        if (sent_xoff_) {
            sent_xoff_ = false;
            line_->Transmit(kXon);
        }
        if (rts_lowered_) {
            rts_lowered_ = false;
            WriteModemOutputs();
        }
    }
}

uint16_t FossilPort::MakeStatus() const {
    uint8_t line_status = 0;
    if (!received_.empty()) line_status |= kFossilInputReady;
    if (!to_send_.full()) line_status |= kFossilOutputRoom;
    if (to_send_.empty()) line_status |= kFossilOutputEmpty;
    const uint8_t modem_inputs =
        line_ == nullptr ? 0 : modem_inputs_ & (MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD);
    return static_cast<uint16_t>(line_status << 8 | kFossilAlwaysSet | modem_inputs);
}

void FossilPort::SetLine(uint8_t code) {
    speed_code_ = code;
    const uint32_t bps = kSpeedOfCode[code >> kSpeedCodeShift];
    settings_ = LineSettings{static_cast<uint16_t>(kUartDivisorBase / bps),
                             static_cast<uint8_t>(code & kFramingBits)};
    line_->SetLineSettings(settings_);
}

void FossilPort::WriteInformation(Registers& regs) {
    std::array<uint8_t, kFossilInfoSize> info{};
    auto put_word = [&info](std::size_t at, uint16_t value) {
        info[at] = static_cast<uint8_t>(value);
        info[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    put_word(0x00, kFossilInfoSize);
    info[0x02] = kFossilRevision;
    info[0x03] = kDriverRevision;
    put_word(0x04, kIdentificationOffset);
    put_word(0x06, fossil.segment);
    put_word(0x08, kFossilBufferSize);
    put_word(0x0A, received_.free());
    put_word(0x0C, kFossilBufferSize);
    put_word(0x0E, to_send_.free());
    info[0x10] = static_cast<uint8_t>(PeekWord(bda::kSegment, bda::kColumns));
    info[0x11] = static_cast<uint8_t>(PeekByte(bda::kSegment, bda::kRows) + 1);
    info[0x12] = speed_code_;
    const uint16_t count = regs.cx < kFossilInfoSize ? regs.cx : kFossilInfoSize;
    for (uint16_t i = 0; i < count; ++i) {
        PokeByte(regs.es, static_cast<uint16_t>(regs.di + i), info[i]);
    }
    regs.ax = count;
}

void FossilPort::SetFlow(uint8_t flow) {
    // The high nibble is a mask in some drivers' reading; programs set it all ones.
    flow_ = flow & (kFossilObeyXonXoff | kFossilCtsRts | kFossilSendXonXoff);
    // What is held by a kind of flow control just turned off is let go.
    if ((flow_ & kFossilObeyXonXoff) == 0) peer_xoff_ = false;
    if ((flow_ & kFossilSendXonXoff) == 0 && sent_xoff_) {
        sent_xoff_ = false;
        line_->Transmit(kXon);
    }
    if ((flow_ & kFossilCtsRts) == 0 && rts_lowered_) {
        rts_lowered_ = false;
        WriteModemOutputs();
    }
}

void FossilPort::PurgeInput() {
    received_.Clear();
    StatusChanged();
    HoldOrRelease();
}

void FossilPort::ServeOther(Registers& regs) {
    // Every other call finds the line as the bytes sent before it left it.
    SendWaiting();
    switch (regs.ah()) {
        case 0x00:
            SetLine(regs.al());
            regs.ax = status_;
            break;
        case 0x01:
            while (to_send_.full() && Carrier()) {
                Idle();
                Pump();
            }
            if (to_send_.full()) {
                regs.ax = status_ | kFossilTimedOut << 8;
                break;
            }
            Send(regs.al());
            regs.ax = status_;
            break;
        case 0x02:
            while (received_.empty() && Carrier()) {
                Idle();
                Pump();
            }
            if (received_.empty()) {
                regs.ax = 0xFFFF;
                break;
            }
            regs.ax = received_.Pop();
            if (received_.empty()) StatusChanged();  // what else it shows stands
            HoldOrRelease();
            Pump();
            break;
        case 0x04:
            dtr_ = true;
            WriteModemOutputs();
            regs.ax = kFossilSignature;
            regs.bx = static_cast<uint16_t>(kFossilRevision << 8 | kFossilMaxFunction);
            break;
        case 0x06:
            dtr_ = regs.al() != 0;
            WriteModemOutputs();
            break;
        case 0x09:
            to_send_.Clear();
            StatusChanged();
            break;
        case 0x0A:
            PurgeInput();
            Pump();
            break;
        case 0x0B:
            if (to_send_.full()) {
                regs.ax = 0;
                break;
            }
            Send(regs.al());
            regs.ax = 1;
            break;
        case 0x0C: regs.ax = received_.empty() ? 0xFFFF : received_.front(); break;
        case 0x0F:
            SetFlow(regs.al());
            Pump();
            break;
        case 0x1B: WriteInformation(regs); break;
        default: break;
    }
}

void Int14(Registers& regs) {
    if (regs.dx >= kFossilPorts) return;
    if (FossilPort* port = fossil.serving[regs.dx]) port->Serve(regs);
}

}  // namespace

void InstallFossil(bool on) {
    fossil.installed = false;
    fossil.segment = 0;
    for (auto& port : fossil.ports) port.reset();
    if (!on) return;
    fossil.segment = AllocateDriverSegment(kDriverParagraphs, "FOSSIL");
    if (fossil.segment == 0) return;
    PokeWord(fossil.segment, kSignatureOffset, kFossilSignature);
    PokeByte(fossil.segment, kMaxFunctionOffset, kFossilMaxFunction);
    for (std::size_t i = 0; i < kIdentification.size(); ++i) {
        PokeByte(fossil.segment, static_cast<uint16_t>(kIdentificationOffset + i),
                 static_cast<uint8_t>(kIdentification[i]));
    }
    PokeByte(fossil.segment, static_cast<uint16_t>(kIdentificationOffset + kIdentification.size()),
             0);
    SetIntVec(0x14, PlaceHandler(FarPtr{fossil.segment, 0}, Int14));
    fossil.installed = true;
}

bool FossilInstalled() { return fossil.installed; }

void AttachFossilLine(int port, SerialLine* line, uint32_t speed_bps) {
    if (!fossil.installed || port < 0 || port >= kFossilPorts) return;
    auto& slot = fossil.ports[static_cast<std::size_t>(port)];
    if (slot == nullptr) slot = std::make_unique<FossilPort>(static_cast<std::size_t>(port));
    slot->Attach(line, speed_bps);
}

}  // namespace pc
