// Lines for tests, fuzz targets and benchmarks to plug into a chip in place of a host's line:
// a loopback plug, and a caller the test plays in the same process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/pc/serial_line.h"

namespace pc {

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
    // Everything transmitted since the last call; a sender still holding characters hands
    // them over first, as at a look at the host.
    std::string TakeTransmitted();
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
    std::size_t TakesBeforeItMayHold() override;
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
