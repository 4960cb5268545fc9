#include "tests/doubles/serial_lines.h"

namespace pc {

bool LoopbackLine::Receive(LineChar* received) {
    if (looped_.empty()) return false;
    const bool was_full = looped_.size() >= capacity_;
    *received = looped_.front();
    looped_.pop_front();
    // CTS follows the room; the chip learns of it as of any modem input.
    if (was_full) NotifyListener();
    return true;
}

uint8_t LoopbackLine::ModemInputs() {
    uint8_t inputs = 0;
    if (rts_ && looped_.size() < capacity_) inputs |= MSR_CTS;
    if (dtr_) inputs |= MSR_DSR | MSR_DCD;
    return inputs;
}

void LoopbackLine::Transmit(uint8_t value) {
    looped_.push_back(LineChar{value, 0});
    NotifyListener();
}

void LoopbackLine::SetModemOutputs(bool dtr, bool rts) {
    if (dtr == dtr_ && rts == rts_) return;
    dtr_ = dtr;
    rts_ = rts;
    NotifyListener();
}

void LoopbackLine::SetBreak(bool on) {
    // The receiver takes the start of a break as one null character with BI.
    if (on && !break_) {
        looped_.push_back(LineChar{0, LSR_BI});
        NotifyListener();
    }
    break_ = on;
}

void TestCallerLine::Send(std::string_view bytes) {
    for (char c : bytes) to_chip_.push_back(LineChar{static_cast<uint8_t>(c), 0});
    NotifyListener();
}

void TestCallerLine::SendChar(LineChar received) {
    to_chip_.push_back(received);
    NotifyListener();
}

std::string TestCallerLine::TakeTransmitted() {
    CollectOutput();
    const bool was_full = Full();
    std::string taken;
    taken.swap(transmitted_);
    if (was_full) NotifyListener();
    return taken;
}

void TestCallerLine::SetSendCapacity(std::size_t capacity) {
    capacity_ = capacity;
    NotifyListener();
}

bool TestCallerLine::Receive(LineChar* received) {
    if (to_chip_.empty()) return false;
    *received = to_chip_.front();
    to_chip_.pop_front();
    return true;
}

uint8_t TestCallerLine::ModemInputs() { return Full() ? inputs_ & ~MSR_CTS : inputs_; }

void TestCallerLine::Transmit(uint8_t value) {
    transmitted_.push_back(static_cast<char>(value));
    // CTS drops with the character that fills the capacity.
    if (capacity_ != 0 && transmitted_.size() == capacity_) NotifyListener();
}

std::size_t TestCallerLine::TakesBeforeItMayHold() {
    return capacity_ == 0 || Full() ? SIZE_MAX : capacity_ - transmitted_.size();
}

void TestCallerLine::SetModemOutputs(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

void TestCallerLine::SetInput(uint8_t bit, bool on) {
    inputs_ = on ? inputs_ | bit : inputs_ & ~bit;
    NotifyListener();
}

}  // namespace pc
