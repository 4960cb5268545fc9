// Host pages that read as zeros until written, kept for the life of the process: the machine's
// memory and its tables by address. A clear gives the pages back to the host in one call, and
// the host hands out a zeroed page at the next touch, so a page the machine never writes costs
// the process no memory, however often it boots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class ZeroedPages {
public:
    explicit ZeroedPages(std::size_t size);
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    uint8_t* data() const { return data_; }
    void Clear();

private:
    uint8_t* data_;
    std::size_t size_;
};

}  // namespace pc
