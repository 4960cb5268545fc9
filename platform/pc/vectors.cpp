#include "platform/pc/vectors.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/scoped_value.h"

namespace pc {

namespace {

// Native handlers live at F000:E000 + 4k; everything else in the ROM segment answers IRET.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kNativeBase = 0xE000;
constexpr uint16_t kMaxNativeHandlers = 0x0800;
constexpr FarPtr kIretAddress{kRomSegment, 0xFF53};

struct VectorTable {
    std::vector<InterruptHandler> natives;
    std::unordered_map<uint32_t, InterruptHandler> placed;  // linear address -> handler
    // The routine each vector named when it was last called, with the vector as it read then:
    // a driver's service (INT 14h) is called twice a byte, and finding its routine anew each
    // time cost a quarter of the FOSSIL's path. A vector changed since is looked up again.
    // The vector is kept as its four bytes read at once; kUnknown is no vector's.
    static constexpr uint64_t kUnknown = UINT64_MAX;
    struct Resolved {
        uint64_t vector = kUnknown;
        InterruptHandler handler = nullptr;
    };
    std::array<Resolved, 256> resolved;
};
VectorTable table;

// The routines at far addresses changed: every vector is looked up again at its next call.
void ForgetResolvedVectors() { table.resolved.fill({}); }

// The native routine at a far address, from HandlerAddress or PlaceHandler; null for none.
InterruptHandler NativeAt(FarPtr address) {
    if (address.segment == kRomSegment) {
        if (address.offset >= kNativeBase && (address.offset - kNativeBase) % 4 == 0) {
            const auto index = static_cast<std::size_t>((address.offset - kNativeBase) / 4);
            if (index < table.natives.size()) return table.natives[index];
        }
    } else if (!table.placed.empty()) {
        auto found = table.placed.find(Linear(address.segment, address.offset));
        if (found != table.placed.end()) return found->second;
    }
    return nullptr;
}

// The routine at the vector's address, found anew.
[[gnu::noinline]] InterruptHandler ResolveVector(uint8_t vector, uint32_t bytes) {
    table.resolved[vector] = {bytes, NativeAt(GetIntVec(vector))};
    return table.resolved[vector].handler;
}

// The routine the vector names now.
inline InterruptHandler VectorHandler(uint8_t vector) {
    uint32_t bytes;
    std::memcpy(&bytes, MemoryAt(vector * 4u), sizeof bytes);
    const VectorTable::Resolved& resolved = table.resolved[vector];
    return resolved.vector == bytes ? resolved.handler : ResolveVector(vector, bytes);
}

// INT pushes the flags and clears IF; IRET restores them.
void CallHandler(InterruptHandler handler, Registers& regs) {
    if (handler == nullptr) return;
    const ScopedValue interrupts_off(detail::boundary.interrupt_flag, false);
    handler(regs);
}

}  // namespace

void detail::ResetVectorTable() {
    table.placed.clear();
    ForgetResolvedVectors();
    for (int v = 0; v < 256; ++v) SetIntVec(static_cast<uint8_t>(v), kIretAddress);
}

FarPtr HandlerAddress(InterruptHandler handler) {
    auto found = std::find(table.natives.begin(), table.natives.end(), handler);
    std::size_t index = static_cast<std::size_t>(found - table.natives.begin());
    if (found == table.natives.end()) {
        if (table.natives.size() >= kMaxNativeHandlers) return kIretAddress;
        table.natives.push_back(handler);
        ForgetResolvedVectors();  // the address may have been called while it named none
    }
    return FarPtr{kRomSegment, static_cast<uint16_t>(kNativeBase + index * 4)};
}

void SetIntVec(uint8_t vector, FarPtr address) {
    PokeWord(0, static_cast<uint16_t>(vector * 4), address.offset);
    PokeWord(0, static_cast<uint16_t>(vector * 4 + 2), address.segment);
}

void SetIntVec(uint8_t vector, InterruptHandler handler) {
    SetIntVec(vector, HandlerAddress(handler));
}

FarPtr GetIntVec(uint8_t vector) {
    return FarPtr{PeekWord(0, static_cast<uint16_t>(vector * 4 + 2)),
                  PeekWord(0, static_cast<uint16_t>(vector * 4))};
}

FarPtr PlaceHandler(FarPtr at, InterruptHandler handler) {
    table.placed[Linear(at.segment, at.offset)] = handler;
    ForgetResolvedVectors();
    return at;
}

void CallFar(FarPtr address, Registers& regs) {
    InstructionBoundary();
    if (InterruptHandler routine = NativeAt(address)) routine(regs);
}

void CallVector(FarPtr address, Registers& regs) { CallHandler(NativeAt(address), regs); }

void Intr(uint8_t vector, Registers& regs) {
    InstructionBoundary();
    CallHandler(VectorHandler(vector), regs);
}

bool detail::AcknowledgeAndCall() {
    const ScopedValue busy(boundary.delivering, true);
    bool called = false;
    do {
        const int vector = boundary.controller->AcknowledgeVector();
        if (vector < 0) break;
        Registers scratch;
        CallHandler(VectorHandler(static_cast<uint8_t>(vector)), scratch);
        called = true;
    } while (InterruptMayBeTaken());
    if (called) LetTheProgramLookBeforeItsNextTimeSlice();
    return called;
}

}  // namespace pc
