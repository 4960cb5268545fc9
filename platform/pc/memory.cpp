#include "platform/pc/memory.h"

#include "platform/pc/zeroed_pages.h"

namespace pc {

namespace {
ZeroedPages address_space(kMemorySize);
}  // namespace

uint8_t* const detail::memory = address_space.data();

void detail::ClearMemory() { address_space.Clear(); }

bool TypeAheadHoldsAKey() {
    return PeekWord(bda::kSegment, bda::kKeyHead) != PeekWord(bda::kSegment, bda::kKeyTail);
}

}  // namespace pc
