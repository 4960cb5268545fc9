// Host pages that read as zeros until written: the machine's memory and its tables by address,
// static arrays aligned to kPageAlignment. Giving them back replaces them with fresh pages of
// the host's in one call, so a boot clears them at once, and a page the machine never writes
// again costs the process no memory, however often it boots.
#pragma once

#include <cstddef>

namespace pc {

// Whole pages on every host we know (4, 16 or 64 KiB).
constexpr std::size_t kPageAlignment = 64 * 1024;

// pages: aligned to kPageAlignment, size a multiple of it.
void GiveBackPages(void* pages, std::size_t size);

}  // namespace pc
