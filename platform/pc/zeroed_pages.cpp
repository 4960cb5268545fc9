#include "platform/pc/zeroed_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace pc {

// Never unmapped: what runs at the process's exit (the terminal put back, the last screen
// kept) may still read the machine.
ZeroedPages::ZeroedPages(std::size_t size) : size_(size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(pages);
}

void ZeroedPages::Clear() {
    // Private anonymous pages given back read as zeros; should the host refuse, zeros written
    // clear them all the same.
    if (madvise(data_, size_, MADV_DONTNEED) != 0) std::fill_n(data_, size_, uint8_t{0});
}

}  // namespace pc
