// Memory for the serial units: port records and rings. An allocation that cannot be met is a
// result (nil, reported by the open as 8), not the run-time error a full heap otherwise is.
#pragma once

#include <cstddef>
#include <cstdint>

// Asked when an allocation cannot be met: true makes it return nil, false makes it the heap's
// run-time error (203).
using HeapErrorFunc = bool (*)(size_t size);

struct SerialHeapState {
    HeapErrorFunc HeapError = nullptr;
    int64_t Budget = -1;  // bytes the heap may hand out in all; -1: as much as the host has
    int64_t InUse = 0;    // bytes handed out and not given back
};
extern SerialHeapState SerialHeap;

// Installs the heap-error function that makes a failed allocation return nil.
void InitSerialHeap();

// Limits the bytes in use at once (-1: no limit), for tests of a machine short of memory.
void SetSerialHeapBudget(int64_t bytes);

// Nil when the memory cannot be had and the heap-error function says so; FreeSerialMemory
// takes the size it was given and accepts nil.
[[nodiscard]] void* GetSerialMemory(size_t size);
void FreeSerialMemory(void* block, size_t size);
