#include "platform/pc/memory.h"

namespace pc {

uint8_t detail::memory[kMemorySize];

bool TypeAheadHoldsAKey() {
    return PeekWord(bda::kSegment, bda::kKeyHead) != PeekWord(bda::kSegment, bda::kKeyTail);
}

}  // namespace pc
