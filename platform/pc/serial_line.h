// The far side of a UART: what is wired to a COM port's connector. A line supplies received
// characters and the modem-status inputs (CTS, DSR, RI, DCD) and takes transmitted characters,
// DTR, RTS, break and the line settings. The chip pulls received characters whenever it has
// room and its RTS is up, so a line never paces them at the line speed and never loses one: a
// line that cannot take more transmitted characters drops CTS instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/uart_registers.h"

namespace pc {

// The speed and framing the chip's divisor latch and line control select.
struct LineSettings {
    uint16_t divisor = 1;             // of the 115200 Hz bit-rate clock; 0 reads as 65536
    uint8_t framing = LCR_8N1;        // the word length, stop bit and parity bits of the LCR
    uint32_t bps() const;             // bits per second
    int data_bits() const;            // 5..8
    char parity() const;              // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
    int stop_half_bits() const;       // 2, 3 (1.5 stop bits, only with 5 data bits) or 4
    int64_t CharacterTimeUs() const;  // start, data, parity and stop bits, rounded up
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// One received character, with the errors the receiver found in it (LSR_PE, LSR_FE, LSR_BI).
struct LineChar {
    uint8_t value = 0;
    uint8_t errors = 0;
};

// Told by a line when it has new characters or its modem inputs changed, and when it goes;
// and when it is about to carry what it was given to the far side (a look at the host, before
// a rest and at the end), so that a sender still holding characters hands them over first.
class SerialLineListener {
public:
    virtual void LineInputChanged() = 0;
    virtual void LineDestroyed() = 0;
    virtual void LineCollectsOutput() {}

protected:
    ~SerialLineListener() = default;
};

class SerialLine {
public:
    virtual ~SerialLine();  // unplugs itself from its chip
    // Receive side: the next character, false when none is waiting.
    virtual bool Receive(LineChar* received) = 0;
    // MSR_CTS, MSR_DSR, MSR_RI and MSR_DCD as the far side drives them.
    virtual uint8_t ModemInputs() = 0;
    // Transmit side.
    virtual void Transmit(uint8_t value) = 0;
    // The characters a transmitter sends in one pass, in order.
    virtual void TransmitBlock(const uint8_t* values, std::size_t count);
    // How many characters, sent one at a time from now, the line takes before the last of them
    // may change its modem inputs (drop CTS): a block of that many holds the sender off at the
    // same character as one at a time. At least 1.
    virtual std::size_t TakesBeforeItMayHold() { return 1; }
    virtual void SetModemOutputs(bool dtr, bool rts) = 0;
    virtual void SetBreak(bool on) = 0;
    virtual void SetLineSettings(const LineSettings& settings) = 0;

    void SetListener(SerialLineListener* listener) { listener_ = listener; }

protected:
    void NotifyListener() {
        if (listener_ != nullptr) listener_->LineInputChanged();
    }
    void CollectOutput() {
        if (listener_ != nullptr) listener_->LineCollectsOutput();
    }

private:
    SerialLineListener* listener_ = nullptr;
};

}  // namespace pc
