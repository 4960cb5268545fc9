#include "platform/pc/vectors.h"

#include <algorithm>
#include <cstddef>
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
    // The placed handler found last: a driver's service (INT 14h) is called once a byte, and
    // a hash lookup each time cost a quarter of the FOSSIL's path.
    struct {
        uint32_t at = 0;
        InterruptHandler handler = nullptr;
    } last_placed;
};
VectorTable table;

// The native routine at a far address, from HandlerAddress or PlaceHandler; null for none.
InterruptHandler NativeAt(FarPtr address) {
    if (address.segment == kRomSegment) {
        if (address.offset >= kNativeBase && (address.offset - kNativeBase) % 4 == 0) {
            const auto index = static_cast<std::size_t>((address.offset - kNativeBase) / 4);
            if (index < table.natives.size()) return table.natives[index];
        }
    } else if (!table.placed.empty()) {
        const uint32_t at = Linear(address.segment, address.offset);
        if (table.last_placed.handler != nullptr && table.last_placed.at == at) {
            return table.last_placed.handler;
        }
        auto found = table.placed.find(at);
        if (found != table.placed.end()) {
            table.last_placed = {at, found->second};
            return found->second;
        }
    }
    return nullptr;
}

}  // namespace

void detail::ResetVectorTable() {
    table.placed.clear();
    for (int v = 0; v < 256; ++v) SetIntVec(static_cast<uint8_t>(v), kIretAddress);
}

FarPtr HandlerAddress(InterruptHandler handler) {
    auto found = std::find(table.natives.begin(), table.natives.end(), handler);
    std::size_t index = static_cast<std::size_t>(found - table.natives.begin());
    if (found == table.natives.end()) {
        if (table.natives.size() >= kMaxNativeHandlers) return kIretAddress;
        table.natives.push_back(handler);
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
    table.last_placed = {};
    return at;
}

void CallFar(FarPtr address, Registers& regs) {
    InstructionBoundary();
    if (InterruptHandler routine = NativeAt(address)) routine(regs);
}

void CallVector(FarPtr address, Registers& regs) {
    InterruptHandler handler = NativeAt(address);
    if (handler == nullptr) return;
    // INT pushes the flags and clears IF; IRET restores them.
    const ScopedValue interrupts_off(detail::boundary.interrupt_flag, false);
    handler(regs);
}

void Intr(uint8_t vector, Registers& regs) {
    InstructionBoundary();
    CallVector(GetIntVec(vector), regs);
}

bool detail::AcknowledgeAndCall() {
    const ScopedValue busy(boundary.delivering, true);
    bool called = false;
    do {
        const int vector = boundary.controller->AcknowledgeVector();
        if (vector < 0) break;
        Registers scratch;
        CallVector(GetIntVec(static_cast<uint8_t>(vector)), scratch);
        called = true;
    } while (InterruptMayBeTaken());
    if (called) LetTheProgramLookBeforeItsNextTimeSlice();
    return called;
}

}  // namespace pc
