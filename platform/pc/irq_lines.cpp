/*
 * Counts the sources holding each IRQ line high and tells the controller only when a count leaves
 * or returns to zero. A source's contribution stands only while its epoch matches the current one,
 * so a reset can clear the counts without finding the sources.
 */
#include "platform/pc/irq_lines.h"

#include <array>
#include <cstddef>

#include "platform/pc/instruction_boundary.h"

namespace pc {

InterruptController::~InterruptController() = default;

detail::NoController detail::no_controller;

namespace {

constexpr int kIrqLines = 16;

struct IrqLines {
    // Each reset starts a new epoch: sources from an earlier machine touch nothing.
    uint64_t epoch = 1;
    std::array<int, kIrqLines> high_sources{};
};
IrqLines lines;

void NotifyLine(int irq, bool high) { detail::boundary.controller->IrqLineChanged(irq, high); }

void RaiseLine(int irq) {
    if (lines.high_sources[std::size_t(irq)]++ == 0) NotifyLine(irq, true);
}

void LowerLine(int irq) {
    if (--lines.high_sources[std::size_t(irq)] == 0) NotifyLine(irq, false);
}

}  // namespace

void detail::ResetIrqLines() {
    ++lines.epoch;
    lines.high_sources.fill(0);
    boundary.controller = &no_controller;
}

IrqSource::~IrqSource() {
    if (high()) LowerLine(irq_);
}

bool IrqSource::high() const { return high_ && epoch_ == lines.epoch; }

void IrqSource::Connect(int irq) {
    const bool was_high = high();
    // Reconnecting a line's only high source to that same line still sends the controller a low,
    // then a high.
    if (was_high) LowerLine(irq_);
    irq_ = irq >= 0 && irq < kIrqLines ? irq : -1;
    high_ = was_high && irq_ >= 0;
    if (high_) RaiseLine(irq_);
}

void IrqSource::Drive(bool level) {
    // After a reset high() is false whatever high_ holds, so a low drive returns here instead of
    // taking the count below zero.
    if (irq_ < 0 || level == high()) return;
    high_ = level;
    epoch_ = lines.epoch;
    if (level) RaiseLine(irq_);
    else LowerLine(irq_);
}

bool IrqLineHigh(int irq) {
    return irq >= 0 && irq < kIrqLines && lines.high_sources[std::size_t(irq)] > 0;
}

void SetInterruptController(InterruptController* controller) {
    detail::boundary.controller = controller != nullptr ? controller : &detail::no_controller;
    // Low lines go unreported.
    for (int irq = 0; irq < kIrqLines; ++irq) {
        if (IrqLineHigh(irq)) NotifyLine(irq, true);
    }
}

}  // namespace pc
