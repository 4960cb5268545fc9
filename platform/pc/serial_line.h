// The far side of a UART: what is wired to a COM port's connector. A line supplies received
// characters and the modem-status inputs (CTS, DSR, RI, DCD) and takes transmitted characters,
// DTR, RTS, break and the line settings. The chip pulls received characters whenever it has
// room and its RTS is up, so a line never paces them at the line speed and never loses one: a
// line that cannot take more transmitted characters drops CTS instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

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

// Told by a line when it has new characters or its modem inputs changed, and when it goes.
class SerialLineListener {
public:
    virtual void LineInputChanged() = 0;
    virtual void LineDestroyed() = 0;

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
    virtual void SetModemOutputs(bool dtr, bool rts) = 0;
    virtual void SetBreak(bool on) = 0;
    virtual void SetLineSettings(const LineSettings& settings) = 0;

    void SetListener(SerialLineListener* listener) { listener_ = listener; }

protected:
    void NotifyListener() {
        if (listener_ != nullptr) listener_->LineInputChanged();
    }

private:
    SerialLineListener* listener_ = nullptr;
};

// A loopback plug: what is transmitted comes back, RTS drives CTS, DTR drives DSR and DCD. It
// holds up to `capacity` characters the chip has not taken; while full, CTS is low.
class LoopbackLine : public SerialLine {
public:
    explicit LoopbackLine(std::size_t capacity = 4096) : capacity_(capacity) {}
    bool Receive(LineChar* received) override;
    uint8_t ModemInputs() override;
    void Transmit(uint8_t value) override;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    void SetLineSettings(const LineSettings&) override {}

private:
    std::size_t capacity_;
    std::deque<LineChar> looped_;
    bool dtr_ = false, rts_ = false, break_ = false;
};

// A caller played by a test in the same process: the test sends characters and sets the modem
// inputs; it reads what the door transmitted and sees DTR, RTS, break and the settings. With a
// send capacity, CTS drops while that many transmitted characters wait to be taken.
class TestCallerLine : public SerialLine {
public:
    // The caller's side.
    void Send(std::string_view bytes);
    void SendChar(LineChar received);
    std::string TakeTransmitted();  // everything transmitted since the last call
    std::size_t transmitted_waiting() const { return transmitted_.size(); }
    std::size_t received_waiting() const { return to_chip_.size(); }
    void SetCarrier(bool on) { SetInput(MSR_DCD, on); }
    void SetCts(bool on) { SetInput(MSR_CTS, on); }
    void SetDsr(bool on) { SetInput(MSR_DSR, on); }
    void SetRing(bool on) { SetInput(MSR_RI, on); }
    void SetSendCapacity(std::size_t capacity);  // 0: unlimited
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool break_on() const { return break_; }
    const LineSettings& settings() const { return settings_; }

    // The chip's side.
    bool Receive(LineChar* received) override;
    uint8_t ModemInputs() override;
    void Transmit(uint8_t value) override;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) override { break_ = on; }
    void SetLineSettings(const LineSettings& settings) override { settings_ = settings; }

private:
    void SetInput(uint8_t bit, bool on);
    bool Full() const { return capacity_ != 0 && transmitted_.size() >= capacity_; }

    std::deque<LineChar> to_chip_;
    std::string transmitted_;
    uint8_t inputs_ = MSR_CTS | MSR_DSR | MSR_DCD;  // a caller who is connected
    std::size_t capacity_ = 0;
    bool dtr_ = false, rts_ = false, break_ = false;
    LineSettings settings_;
};

}  // namespace pc
