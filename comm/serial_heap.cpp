#include "comm/serial_heap.h"

#include <new>

#include "platform/dos/runtime.h"

SerialHeapState SerialHeap;

namespace {

constexpr uint8_t kHeapOverflow = 203;

bool ReturnNil(size_t) { return true; }

bool WithinBudget(size_t size) {
    return SerialHeap.Budget < 0 ||
           SerialHeap.InUse + static_cast<int64_t>(size) <= SerialHeap.Budget;
}

}  // namespace

void InitSerialHeap() { SerialHeap = SerialHeapState{.HeapError = ReturnNil}; }

void SetSerialHeapBudget(int64_t bytes) { SerialHeap.Budget = bytes; }

void* GetSerialMemory(size_t size) {
    void* block = WithinBudget(size) ? ::operator new(size, std::nothrow) : nullptr;
    if (block == nullptr) {
        if (SerialHeap.HeapError == nullptr || !SerialHeap.HeapError(size)) {
            pc::RunError(kHeapOverflow);
        }
        return nullptr;
    }
    SerialHeap.InUse += static_cast<int64_t>(size);
    return block;
}

void FreeSerialMemory(void* block, size_t size) {
    if (block == nullptr) return;
    ::operator delete(block);
    SerialHeap.InUse -= static_cast<int64_t>(size);
}
