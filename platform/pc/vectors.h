// The vector table: native interrupt handlers at far addresses, routines placed in a driver's
// segment, software interrupts and far calls.
#pragma once

#include <cstdint>

#include "platform/pc/memory.h"

namespace pc {

// CPU registers for software interrupts.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0, flags = 0;
    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
    uint8_t cl() const { return cx & 0xFF; }
    uint8_t ch() const { return cx >> 8; }
    uint8_t dl() const { return dx & 0xFF; }
    uint8_t dh() const { return dx >> 8; }
    // A half is written as its whole register. Stored alone, as a compiler would store it, the
    // byte could not be forwarded to the read of the whole register that a service begins with,
    // and that stall of the host's CPU cost more than the rest of a FOSSIL call.
    void set_al(uint8_t v) { ax = WithLow(ax, v); }
    void set_ah(uint8_t v) { ax = WithHigh(ax, v); }
    void set_bl(uint8_t v) { bx = WithLow(bx, v); }
    void set_bh(uint8_t v) { bx = WithHigh(bx, v); }
    void set_cl(uint8_t v) { cx = WithLow(cx, v); }
    void set_ch(uint8_t v) { cx = WithHigh(cx, v); }
    void set_dl(uint8_t v) { dx = WithLow(dx, v); }
    void set_dh(uint8_t v) { dx = WithHigh(dx, v); }
    static constexpr uint16_t kCarry = 0x0001;
    static constexpr uint16_t kZero = 0x0040;
    bool carry() const { return flags & kCarry; }
    void set_carry(bool on) { flags = on ? (flags | kCarry) : (flags & ~kCarry); }

private:
    // The register's value as the compiler cannot see through, so that what is stored from it
    // is the whole word.
    static uint16_t Opaque(uint16_t word) {
        asm("" : "+r"(word));
        return word;
    }
    static uint16_t WithLow(uint16_t word, uint8_t low) {
        return static_cast<uint16_t>((Opaque(word) & 0xFF00) | low);
    }
    static uint16_t WithHigh(uint16_t word, uint8_t high) {
        return static_cast<uint16_t>((Opaque(word) & 0x00FF) | high << 8);
    }
};

// Interrupt code is native: a handler gets the registers (a hardware interrupt passes scratch
// registers). A handler installed into the vector table is reached through a stable far
// address in the ROM segment, so a vector can be saved, replaced and chained as on a PC.
using InterruptHandler = void (*)(Registers&);
FarPtr HandlerAddress(InterruptHandler handler);
void SetIntVec(uint8_t vector, FarPtr address);
FarPtr GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
// Makes the code at an address outside the ROM a native handler: a driver's handlers can live
// in a segment of its own (see AllocateDriverSegment), so that its vectors point there and a
// signature it writes at a fixed offset is found by those who look. Returns the address.
FarPtr PlaceHandler(FarPtr at, InterruptHandler handler);
// Runs the code at address as the CPU would on INT: with interrupts off, flags restored after
// (also when the handler throws, as Halt does). An address that names no native handler
// (from HandlerAddress or PlaceHandler) is an IRET.
void CallVector(FarPtr address, Registers& regs);
// A far call (CALL FAR, returning with RETF) to a native routine at the address, as a driver's
// entry point is called (the XMS driver's): an instruction boundary, then the routine, the
// interrupt flag left as it is. An address that names no native routine is a bare RETF.
void CallFar(FarPtr address, Registers& regs);
// Software interrupt: an instruction boundary, then the handler the vector table names.
void Intr(uint8_t vector, Registers& regs);

namespace detail {
// Every vector an IRET, no routine placed.
void ResetVectorTable();
}  // namespace detail

}  // namespace pc
