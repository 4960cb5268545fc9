// The host's signal that ends the program, noted for the machine to act on.
#pragma once

#include <csignal>

namespace pc {

// A host's signal that ends the program, as the machine keeps it: the host's handler notes it
// (async-signal-safe; the first one counts, and it stays noted), and at every boundary and after
// every sleep the machine hands it to the halt that the program's runner set, which ends the
// program while it runs. With no halt set the signal waits.
using NotedSignalHalt = void (*)(int signal_number);
void SetNotedSignalHalt(NotedSignalHalt halt);
namespace detail {
extern volatile std::sig_atomic_t noted_signal_number;
void HaltForNotedSignal();
}  // namespace detail
inline void NoteSignal(int signal_number) {
    if (detail::noted_signal_number == 0) detail::noted_signal_number = signal_number;
}
inline int NotedSignal() { return detail::noted_signal_number; }
// Inline: a boundary pays one load for it.
inline void HaltOnNotedSignal() {
    if (detail::noted_signal_number != 0) detail::HaltForNotedSignal();
}

}  // namespace pc
