/*
 * Keeps the noted signal's number and the function it goes to.
 */
#include "platform/pc/noted_signal.h"

namespace pc {

// Zero means none; volatile sig_atomic_t lets a signal handler write it.
volatile std::sig_atomic_t detail::noted_signal_number = 0;
namespace {
NotedSignalHalt noted_signal_halt = nullptr;
}  // namespace

void SetNotedSignalHalt(NotedSignalHalt halt) { noted_signal_halt = halt; }

void detail::HaltForNotedSignal() {
    if (noted_signal_halt != nullptr) noted_signal_halt(noted_signal_number);
}

}  // namespace pc
