// The PC the kit runs on: real-mode memory, the I/O port bus, the interrupt flag, interrupt
// vectors, software interrupts and the idle call. One thread; every call into the platform is
// an instruction boundary at which the host side is pumped and pending IRQs are delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/host/signals.h"

struct pollfd;

namespace pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool IsNull() const { return segment == 0 && offset == 0; }
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

// The BIOS data area at segment 0040h, as far as the kit and the platform use it.
namespace bda {
constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kComBase = 0x00;        // 4 words: COM1-COM4 base ports, 0 when absent
constexpr uint16_t kLptBase = 0x08;        // 3 words: LPT1-LPT3 base ports, 0 when absent
constexpr uint16_t kEquipment = 0x10;      // bits 9-11: serial ports; 4-5: start video mode
constexpr uint16_t kKeyboardFlags = 0x17;  // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt
constexpr uint16_t kKeyHead = 0x1A;        // offset (in segment 40h) of the next key to read
constexpr uint16_t kKeyTail = 0x1C;        // offset of the next free slot
constexpr uint16_t kKeyBuffer = 0x1E;      // 16 words of type-ahead
constexpr uint16_t kKeyBufferEnd = 0x3E;
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;
constexpr uint16_t kCursorPos = 0x50;       // page 0: column byte, then row byte (0-based)
constexpr uint16_t kCursorShape = 0x60;     // end line byte, then start line byte
constexpr uint16_t kCrtBase = 0x63;         // 3D4h colour, 3B4h mono
constexpr uint16_t kTicks = 0x6C;           // 32-bit tick count since midnight
constexpr uint16_t kMidnight = 0x70;        // set when the count passed midnight
constexpr uint16_t kBreakFlag = 0x71;       // bit 7 set by Ctrl-Break
constexpr uint16_t kRows = 0x84;            // screen rows minus one
constexpr uint16_t kKeyBufferStart = 0x80;  // offsets of the type-ahead buffer's bounds
constexpr uint16_t kKeyBufferLimit = 0x82;
}  // namespace bda

constexpr uint32_t kTicksPerDay = 1573040;

// The machine's model (TAVRIN_MODEL): an AT, or a PS/2-type machine with Micro Channel.
bool MachineIsPs2();
// The base port a BIOS gives COM1-COM4 on this model (0 for another number).
uint16_t StandardComBase(int com);
// Records a serial port in the BIOS data area as the BIOS does at start (0: absent), with the
// count of ports in the equipment word; the one who attaches a COM chip calls it.
void SetBiosComBase(int com, uint16_t base);

// Memory. Accesses are plain memory operations, not instruction boundaries; they are inline
// because the video buffer and the BIOS data area are read on every character written.
constexpr uint32_t kMemorySize = 1u << 20;
namespace detail {
extern uint8_t memory[kMemorySize];
}
inline uint8_t* MemoryAt(uint32_t linear) {  // the 1 MiB address space, wrapping at 1 MiB
    return &detail::memory[linear & (kMemorySize - 1)];
}
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    return *MemoryAt(Linear(segment, offset));
}
inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    const uint32_t at = Linear(segment, offset);
    return static_cast<uint16_t>(*MemoryAt(at) | *MemoryAt(at + 1) << 8);
}
inline uint32_t PeekDword(uint16_t segment, uint16_t offset) {
    return PeekWord(segment, offset) |
           static_cast<uint32_t>(PeekWord(segment, static_cast<uint16_t>(offset + 2))) << 16;
}
inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    *MemoryAt(Linear(segment, offset)) = value;
}
inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t at = Linear(segment, offset);
    *MemoryAt(at) = static_cast<uint8_t>(value);
    *MemoryAt(at + 1) = static_cast<uint8_t>(value >> 8);
}
inline void PokeDword(uint16_t segment, uint16_t offset, uint32_t value) {
    PokeWord(segment, offset, static_cast<uint16_t>(value));
    PokeWord(segment, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
}

// I/O port bus: a device answers the ports of its ranges; an unanswered read gives FFh.
class IoDevice {
public:
    virtual ~IoDevice();
    virtual uint8_t ReadPort(uint16_t port) = 0;
    virtual void WritePort(uint16_t port, uint8_t value) = 0;
    // REP OUTSB: the bytes to one port, in order. A device whose register takes a block at
    // once (a FIFO) says so; any other sees one write per byte.
    virtual void WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count);
};
// A range of ports attached to a device, for as long as the handle lives (or until Reset).
// An empty handle (a refused range, or one moved from) detaches nothing.
class IoPortRange {
public:
    IoPortRange() = default;
    IoPortRange(IoPortRange&& other) noexcept;
    IoPortRange& operator=(IoPortRange&& other) noexcept;
    IoPortRange(const IoPortRange&) = delete;
    IoPortRange& operator=(const IoPortRange&) = delete;
    ~IoPortRange();
    bool attached() const { return slot_ != 0; }
    void Reset();

private:
    friend IoPortRange AttachIo(uint16_t, uint16_t, IoDevice*);
    IoPortRange(uint32_t slot, uint64_t machine_epoch) : slot_(slot), epoch_(machine_epoch) {}
    uint32_t slot_ = 0;  // 0: none
    uint64_t epoch_ = 0;
};
// Refused (an empty handle) when the range is empty, runs past port FFFFh or overlaps a range
// already attached.
[[nodiscard]] IoPortRange AttachIo(uint16_t first_port, uint16_t count, IoDevice* device);
// IN and OUT: each an instruction boundary. (Defined below, with the boundary.)
inline uint8_t InPort(uint16_t port);
inline void OutPort(uint16_t port, uint8_t value);
// REP OUTSB, one instruction and so one boundary: taken whole, as the kit issues it only with
// interrupts off (a CPU would take an interrupt between its bytes).
inline void OutPortString(uint16_t port, const uint8_t* bytes, std::size_t count);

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
    void set_al(uint8_t v) { ax = (ax & 0xFF00) | v; }
    void set_ah(uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
    void set_bl(uint8_t v) { bx = (bx & 0xFF00) | v; }
    void set_bh(uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
    void set_cl(uint8_t v) { cx = (cx & 0xFF00) | v; }
    void set_ch(uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
    void set_dl(uint8_t v) { dx = (dx & 0xFF00) | v; }
    void set_dh(uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
    static constexpr uint16_t kCarry = 0x0001;
    static constexpr uint16_t kZero = 0x0040;
    bool carry() const { return flags & kCarry; }
    void set_carry(bool on) { flags = on ? (flags | kCarry) : (flags & ~kCarry); }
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

// CPU interrupt flag. Clear inside a handler and inside a guard. (Defined below.)
inline void DisableInterrupts();
inline void EnableInterrupts();
inline bool InterruptsEnabled();
// The end of a guard is an STI, so an interrupt held meanwhile is taken there, and its handler
// may Halt. While an exception is on its way the end only sets the flag again: the interrupt
// waits for the next boundary, as a second exception during unwinding would end the program.
// A driver makes a guard for every character: only an end with a request waiting asks whether
// an exception is (the question costs more than the rest of the guard).
class InterruptsOff {
public:
    InterruptsOff() : was_enabled_(InterruptsEnabled()) { DisableInterrupts(); }
    inline ~InterruptsOff() noexcept(false);  // defined below
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool was_enabled_;
};

// IRQ lines 0-15. A device drives a line through its own source; a line is high while any of
// its sources is (COM1 and COM3 share IRQ 4). Not copyable: a source stands for one output.
class IrqSource {
public:
    IrqSource() = default;
    IrqSource(const IrqSource&) = delete;
    IrqSource& operator=(const IrqSource&) = delete;
    ~IrqSource();  // lowers its line
    // Moves the source to another line (-1: none, Drive then does nothing); a high source
    // lowers the old line and raises the new one.
    void Connect(int irq);
    void Drive(bool high);
    int irq() const { return irq_; }
    bool high() const;

private:
    int irq_ = -1;
    bool high_ = false;
    uint64_t epoch_ = 0;  // the machine the contribution was made to
};
bool IrqLineHigh(int irq);

// The source of hardware interrupts (the 8259 pair, or a test's): told of every change of a
// line's level, and asked at every boundary while the flag is set for the vector to deliver
// now, which it acknowledges. A controller that keeps its INT output up to date (the CPU's
// INTR pin) is asked only while that is high, which spares a call at every boundary.
class InterruptController {
public:
    virtual ~InterruptController();
    virtual int AcknowledgeVector() = 0;  // -1 when nothing is pending
    virtual void IrqLineChanged(int /*irq*/, bool /*high*/) {}
    bool may_request() const { return int_output_; }

protected:
    // Low only while AcknowledgeVector would answer -1; a controller that never sets it is
    // asked every time.
    void SetIntOutput(bool high) { int_output_ = high; }

private:
    bool int_output_ = true;
};
// The controller set is told at once of the lines already high.
void SetInterruptController(InterruptController* controller);

// A device's call at a clock time (ClockNowUs microseconds): made at the first boundary or
// idle call at or after the deadline, so a deadline in the past is served at the next one.
// The idle call wakes for it. The callback may re-arm or cancel the timer (re-armed for a time
// already past, it is called again at the next boundary); what it drives on an IRQ line is
// delivered at the end of that boundary.
class DeviceTimer {
public:
    explicit DeviceTimer(std::function<void()> on_time);
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;
    ~DeviceTimer();
    void ArmAt(int64_t clock_us);
    void Cancel();
    bool armed() const { return armed_; }
    int64_t deadline_us() const { return deadline_us_; }

private:
    friend struct TimerQueue;
    std::function<void()> on_time_;
    int64_t deadline_us_ = 0;
    uint64_t arming_ = 0;
    bool armed_ = false;
};

// A device's work for the end of the instruction under way (a transmitter that has sent a
// lone character tells of its empty FIFO then): done at the next boundary or idle call, before
// the interrupts there are delivered. A request while one is pending is the same request; one
// made by a task's own work waits for the boundary after.
class BoundaryTask {
public:
    explicit BoundaryTask(std::function<void()> work);
    BoundaryTask(const BoundaryTask&) = delete;
    BoundaryTask& operator=(const BoundaryTask&) = delete;
    ~BoundaryTask();
    void Request();
    void Cancel();
    bool requested() const { return requested_; }

private:
    friend struct BoundaryTasks;
    std::function<void()> work_;
    BoundaryTask* next_ = nullptr;  // in the list of those requested
    bool requested_ = false;
};

// Host side devices (the sysop's terminal, line backends). Now and then at a boundary, and in
// every idle call, the machine asks each for its file descriptors, looks which are ready and
// pumps the devices; before it sleeps in an idle call it lets each flush what it has buffered.
class HostDevice {
public:
    virtual ~HostDevice();
    virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
    virtual void Pump(const std::vector<pollfd>& fds) = 0;  // the same entries, with revents
    virtual void Flush() {}
    // Earliest time (clock microseconds) at which the device wants the machine awake; 0: none.
    // A time already past gets a pump at once, and the device is asked again.
    virtual int64_t NextDeadlineUs() { return 0; }
    // While the host runs a program of its own for the machine (EXEC), the device rests: Rest
    // comes after a Flush, before the program starts, and finishes sending what the device
    // holds and lets go of what the program may use; Wake comes when the program has ended,
    // and takes it back, with what arrived for the machine meanwhile. Nothing is pumped between.
    virtual void Rest() {}
    virtual void Wake() {}
};
void AttachHost(HostDevice* device);
void DetachHost(HostDevice* device);

// The host handed to a program of its own for as long as the guard lives: every host device
// attached is flushed and rested at its start and woken at its end, in the same order.
class HostAtRest {
public:
    HostAtRest();
    ~HostAtRest();
    HostAtRest(const HostAtRest&) = delete;
    HostAtRest& operator=(const HostAtRest&) = delete;

private:
    std::vector<HostDevice*> resting_;
};

// An instruction boundary: bring the tick count up to date, call the device timers that are
// due, pump the host side now and then, deliver pending interrupts. Every platform service
// calls it. The host is looked at once a millisecond of wall time under the real clock, and
// every kBoundariesPerHostLook boundaries under the virtual one, so that a run on the virtual
// clock pumps the same way every time.
constexpr unsigned kBoundariesPerHostLook = 64;
inline void InstructionBoundary();  // defined below
// The idle call: flush the host side and sleep until the next moment the program can see a
// difference: input, a device timer, a host device's deadline or a time the program asked to
// be woken at (WakeAt). Only when none of them is pending does it wake at the next tick, as a
// program that waits on the tick count without saying when expects. A key already in the
// type-ahead returns at once. The virtual clock jumps to the deadline. A device timer that falls
// due ends the call (the device may have changed what the program sees); a host device's deadline
// already past is served with a pump and ends no sleep, so that it cannot stop the clock.
// Both waits are the BIOS's STI and HLT: they are called from inside interrupt services, with
// the flag clear, yet an interrupt request pending ends the sleep and is taken before they
// return, as it would be on the chip.
void Idle();
// The program will look at the clock at this time (a timer it started runs out, a minute it
// shows changes): no idle call sleeps past it, and the idle call woken for it is followed by
// one that returns at once, so that the program looks before it sleeps again. Times already
// past are dropped.
void WakeAt(int64_t clock_us);
// Input devices call it when the program takes input (a key from the type-ahead): the next
// few idle calls then return at once.
void NoteInputTaken();
// The BIOS type-ahead holds a key. A read-back, no boundary: host devices ask it too.
bool TypeAheadHoldsAKey();
// Waits on the clock until the given time, whatever input arrives, delivering interrupts
// meanwhile; it wakes for device timers and host deadlines, not for the ticks between.
void SleepUntilUs(int64_t clock_us);
// The same wait as a program's own polling loop: the interrupt flag stays as it stands. The
// clock moves and device timers, boundary tasks and host devices are served, but interrupts
// are delivered only while the flag is set, so that inside a section between CLI and STI a
// request raised meanwhile waits for the section's end (SleepUntilUs, the BIOS's STI and HLT,
// takes it at once).
void SleepUntilUsKeepingTheFlag(int64_t clock_us);

// ---- The hot path -----------------------------------------------------------------------------
// Every port access is a boundary, and a driver makes a dozen per character: what a boundary
// looks at when nothing is due is kept here, so that it costs a few loads and two branches.
namespace detail {
struct BoundaryState {
    // Boundaries until the host is looked at (and, on the real clock, the tick count).
    unsigned until_look = kBoundariesPerHostLook;
    // Nothing is due (the tick count stands, no device timer's deadline) while the virtual clock
    // reads within [quiet_from_us, quiet_until_us) and the clock is still of the kind the window
    // was made for. On the real clock the window is everything, or nothing while a timer is armed.
    bool quiet_for_virtual = false;
    int64_t quiet_from_us = INT64_MAX;
    int64_t quiet_until_us = INT64_MIN;
    bool interrupt_flag = true;
    bool delivering = false;
    bool tasks_requested = false;     // a BoundaryTask waits
    InterruptController* controller;  // never null: one that never asks while none is set
};
extern BoundaryState boundary;
extern IoDevice* device_at_port[0x10000];
void RunBoundaryTasks();
void BoundaryWork();        // what falls due: the tick count, timers, a look at the host
bool AcknowledgeAndCall();  // true when a handler ran

inline bool InterruptMayBeTaken() {
    return boundary.interrupt_flag && boundary.controller->may_request();
}
inline void DeliverInterrupts() {
    if (InterruptMayBeTaken() && !boundary.delivering) AcknowledgeAndCall();
}
}  // namespace detail

inline void InstructionBoundary() {
    HaltOnNotedSignal();
    detail::BoundaryState& b = detail::boundary;
    if (b.tasks_requested) [[unlikely]]
        detail::RunBoundaryTasks();
    const int64_t now = detail::virtual_clock_us;
    if (--b.until_look == 0 || b.quiet_for_virtual != detail::clock_is_virtual ||
        now < b.quiet_from_us || now >= b.quiet_until_us) [[unlikely]] {
        detail::BoundaryWork();
    }
    detail::DeliverInterrupts();
}

inline uint8_t InPort(uint16_t port) {
    InstructionBoundary();
    IoDevice* device = detail::device_at_port[port];
    return device ? device->ReadPort(port) : 0xFF;
}

inline void OutPort(uint16_t port, uint8_t value) {
    InstructionBoundary();
    if (IoDevice* device = detail::device_at_port[port]) device->WritePort(port, value);
    // A write may have raised an interrupt line; the CPU takes it after this instruction.
    detail::DeliverInterrupts();
}

inline void OutPortString(uint16_t port, const uint8_t* bytes, std::size_t count) {
    InstructionBoundary();
    if (IoDevice* device = detail::device_at_port[port]) {
        device->WritePortString(port, bytes, count);
    }
    detail::DeliverInterrupts();
}

inline void DisableInterrupts() { detail::boundary.interrupt_flag = false; }
inline void EnableInterrupts() {
    detail::boundary.interrupt_flag = true;
    // STI: a pending interrupt is taken right after it.
    detail::DeliverInterrupts();
}
inline bool InterruptsEnabled() { return detail::boundary.interrupt_flag; }

inline InterruptsOff::~InterruptsOff() noexcept(false) {
    if (!was_enabled_) return;
    detail::boundary.interrupt_flag = true;
    if (detail::InterruptMayBeTaken() && std::uncaught_exceptions() == 0) {
        detail::DeliverInterrupts();
    }
}

}  // namespace pc
