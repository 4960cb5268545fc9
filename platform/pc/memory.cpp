/*
 * Holds the 1 MiB address space and clears it as whole pages.
 */
#include "platform/pc/memory.h"

#include "platform/pc/zeroed_pages.h"

namespace pc {

alignas(kPageAlignment) uint8_t detail::memory[kMemorySize];

void detail::ClearMemory() { GiveBackPages(detail::memory, kMemorySize); }

// Equal offsets mean an empty buffer: head and tail both 1Eh give false.
bool TypeAheadHoldsAKey() {
    return PeekWord(bda::kSegment, bda::kKeyHead) != PeekWord(bda::kSegment, bda::kKeyTail);
}

}  // namespace pc
