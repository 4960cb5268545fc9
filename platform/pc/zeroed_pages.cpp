#include "platform/pc/zeroed_pages.h"

#include <sys/mman.h>

#include <cstring>

namespace pc {

void GiveBackPages(void* pages, std::size_t size) {
    // New anonymous pages in their place read as zeros, whatever mapping held them before;
    // should the host refuse, zeros written clear them all the same.
    if (mmap(pages, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == MAP_FAILED) {
        std::memset(pages, 0, size);
    }
}

}  // namespace pc
