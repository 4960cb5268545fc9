#include "platform/machine.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/clock.h"
#include "platform/host/signals.h"
#include "platform/machine_internal.h"
#include "platform/scoped_value.h"

namespace pc {

uint8_t detail::memory[kMemorySize];

IoDevice::~IoDevice() = default;
InterruptController::~InterruptController() = default;
HostDevice::~HostDevice() = default;

namespace {

// Native handlers live at F000:E000 + 4k; everything else in the ROM segment answers IRET.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kNativeBase = 0xE000;
constexpr uint16_t kMaxNativeHandlers = 0x0800;
constexpr FarPtr kIretAddress{kRomSegment, 0xFF53};
constexpr unsigned kBoundariesPerLook = 16;

struct IoRange {
    uint16_t first;
    uint16_t count;
    IoDevice* device;
};

struct MachineState {
    std::vector<IoRange> io;
    bool interrupt_flag = true;
    InterruptController* controller = nullptr;
    std::vector<InterruptHandler> natives;
    std::vector<HostDevice*> hosts;
    std::vector<pollfd> poll_fds;
    std::vector<pollfd> device_fds;
    int64_t last_pump_real_us = 0;
    int64_t last_tick_day = INT64_MIN;
    int64_t tick_valid_until_us = INT64_MIN;  // the tick count stands until this clock time
    int busy_idles = 0;  // idle calls that return at once, after the program took input
    unsigned boundaries_since_look = 0;
    bool delivering = false;
};
MachineState machine;

// Pumps every host device whose descriptors are ready, waiting up to timeout_ms for one.
// Returns true when any descriptor was ready.
bool PollHosts(int timeout_ms) {
    std::vector<std::size_t> counts;
    machine.poll_fds.clear();
    counts.reserve(machine.hosts.size());
    for (HostDevice* host : machine.hosts) {
        std::size_t before = machine.poll_fds.size();
        host->AddPollFds(machine.poll_fds);
        counts.push_back(machine.poll_fds.size() - before);
    }
    if (machine.poll_fds.empty()) return false;
    for (pollfd& fd : machine.poll_fds) fd.revents = 0;
    int ready = ::poll(machine.poll_fds.data(), machine.poll_fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) ready = 0;
    // A device may detach itself (or another) while pumped: pump a copy of the list.
    std::vector<HostDevice*> hosts = machine.hosts;
    std::size_t at = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        machine.device_fds.assign(machine.poll_fds.begin() + at,
                                  machine.poll_fds.begin() + at + counts[i]);
        at += counts[i];
        if (std::find(machine.hosts.begin(), machine.hosts.end(), hosts[i]) ==
            machine.hosts.end()) {
            continue;
        }
        hosts[i]->Pump(machine.device_fds);
    }
    return ready > 0;
}

void UpdateTickCount() {
    const int64_t now = ClockNowUs();
    if (now < machine.tick_valid_until_us && now >= machine.tick_valid_until_us - kUsPerDay) {
        return;
    }
    machine.tick_valid_until_us = NextTickUs(now);
    const int64_t day = now >= 0 ? now / kUsPerDay : (now - kUsPerDay + 1) / kUsPerDay;
    if (machine.last_tick_day != INT64_MIN && day != machine.last_tick_day) {
        PokeByte(bda::kSegment, bda::kMidnight, 1);
    }
    machine.last_tick_day = day;
    PokeDword(bda::kSegment, bda::kTicks, TicksAt(now));
}

void DeliverInterrupts() {
    if (!machine.interrupt_flag || machine.controller == nullptr || machine.delivering) return;
    machine.delivering = true;
    for (;;) {
        int vector = machine.controller->AcknowledgeVector();
        if (vector < 0) break;
        Registers scratch;
        CallVector(GetIntVec(static_cast<uint8_t>(vector)), scratch);
        if (!machine.interrupt_flag) break;
    }
    machine.delivering = false;
}

int64_t NextDeadlineUs(int64_t now) {
    int64_t deadline = NextTickUs(now);
    for (HostDevice* host : machine.hosts) {
        int64_t wanted = host->NextDeadlineUs();
        if (wanted > 0 && wanted < deadline) deadline = wanted;
    }
    return deadline;
}

bool TypeAheadHoldsAKey() {
    return PeekWord(bda::kSegment, bda::kKeyHead) != PeekWord(bda::kSegment, bda::kKeyTail);
}

// Sleeps until input arrives or the deadline (the next timer tick at the latest). The idle
// call counts a key already in the type-ahead as input that has arrived; a wait for time
// does not, so that a pause lasts as long as it should.
void IdleUntil(int64_t limit_us, bool key_ends_it) {
    for (HostDevice* host : machine.hosts) host->Flush();
    if (key_ends_it && (TypeAheadHoldsAKey() || machine.busy_idles > 0)) {
        if (machine.busy_idles > 0) --machine.busy_idles;
        PollHosts(0);
        UpdateTickCount();
        DeliverInterrupts();
        return;
    }
    const int64_t now = ClockNowUs();
    const int64_t deadline = std::min(NextDeadlineUs(now), limit_us);
    if (ClockIsVirtual()) {
        // Input that is already there wins; otherwise time jumps to the deadline.
        if (!PollHosts(0) && deadline > now) SetVirtualClock(deadline);
    } else {
        int64_t wait_us = deadline - now;
        int timeout_ms = wait_us <= 0 ? 0 : static_cast<int>((wait_us + 999) / 1000);
        if (!PollHosts(timeout_ms) && timeout_ms > 0) {
            // Nothing to wait on: sleep out the rest with poll on no descriptors.
            int64_t left = deadline - ClockNowUs();
            if (left > 0) ::poll(nullptr, 0, static_cast<int>((left + 999) / 1000));
        }
        machine.last_pump_real_us = HostMonotonicUs();
    }
    UpdateTickCount();
    DeliverInterrupts();
    HaltOnNotedSignal();
}

}  // namespace

void ResetMachineState() {
    for (HostDevice* host : machine.hosts) host->Flush();
    std::fill(std::begin(detail::memory), std::end(detail::memory), 0);
    machine.io.clear();
    machine.interrupt_flag = true;
    machine.controller = nullptr;
    machine.hosts.clear();
    machine.last_pump_real_us = 0;
    machine.last_tick_day = INT64_MIN;
    machine.tick_valid_until_us = INT64_MIN;
    machine.busy_idles = 0;
    machine.boundaries_since_look = 0;
    machine.delivering = false;
    for (int v = 0; v < 256; ++v) SetIntVec(static_cast<uint8_t>(v), kIretAddress);
    UpdateTickCount();
}

void AttachIo(uint16_t first_port, uint16_t count, IoDevice* device) {
    machine.io.push_back(IoRange{first_port, count, device});
}

void DetachIo(IoDevice* device) {
    std::erase_if(machine.io, [device](const IoRange& r) { return r.device == device; });
}

static IoRange* FindIo(uint16_t port) {
    for (IoRange& range : machine.io) {
        if (port >= range.first && port - range.first < range.count) return &range;
    }
    return nullptr;
}

uint8_t InPort(uint16_t port) {
    InstructionBoundary();
    IoRange* range = FindIo(port);
    return range ? range->device->ReadPort(port) : 0xFF;
}

void OutPort(uint16_t port, uint8_t value) {
    InstructionBoundary();
    if (IoRange* range = FindIo(port)) range->device->WritePort(port, value);
    // A write may have raised an interrupt line; the CPU takes it after this instruction.
    DeliverInterrupts();
}

FarPtr HandlerAddress(InterruptHandler handler) {
    auto found = std::find(machine.natives.begin(), machine.natives.end(), handler);
    std::size_t index = static_cast<std::size_t>(found - machine.natives.begin());
    if (found == machine.natives.end()) {
        if (machine.natives.size() >= kMaxNativeHandlers) return kIretAddress;
        machine.natives.push_back(handler);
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

void CallVector(FarPtr address, Registers& regs) {
    if (address.segment != kRomSegment || address.offset < kNativeBase ||
        (address.offset - kNativeBase) % 4 != 0) {
        return;
    }
    std::size_t index = static_cast<std::size_t>((address.offset - kNativeBase) / 4);
    if (index >= machine.natives.size()) return;
    // INT pushes the flags and clears IF; IRET restores them.
    const ScopedValue interrupts_off(machine.interrupt_flag, false);
    machine.natives[index](regs);
}

void Intr(uint8_t vector, Registers& regs) {
    InstructionBoundary();
    CallVector(GetIntVec(vector), regs);
}

void DisableInterrupts() { machine.interrupt_flag = false; }

void EnableInterrupts() {
    machine.interrupt_flag = true;
    // STI: a pending interrupt is taken right after it.
    DeliverInterrupts();
}

bool InterruptsEnabled() { return machine.interrupt_flag; }

void SetInterruptController(InterruptController* controller) { machine.controller = controller; }

void AttachHost(HostDevice* device) {
    if (std::find(machine.hosts.begin(), machine.hosts.end(), device) == machine.hosts.end()) {
        machine.hosts.push_back(device);
    }
}

void DetachHost(HostDevice* device) { std::erase(machine.hosts, device); }

static void LookAtTheHost() {
    if (!machine.hosts.empty()) {
        // Looking at the host's descriptors costs a system call: once a millisecond is enough
        // for a terminal or a line, and keeps the emulator's hot path free of them.
        const int64_t real_now = HostMonotonicUs();
        if (real_now - machine.last_pump_real_us >= 1000) {
            machine.last_pump_real_us = real_now;
            PollHosts(0);
        }
    }
    UpdateTickCount();
}

void InstructionBoundary() {
    HaltOnNotedSignal();
    // Even reading the host's clock costs more than most platform calls, so the host is looked
    // at on every 16th boundary; the virtual clock is free to read and moves only on demand.
    if (++machine.boundaries_since_look >= kBoundariesPerLook) {
        machine.boundaries_since_look = 0;
        LookAtTheHost();
    } else if (ClockIsVirtual()) {
        UpdateTickCount();
    }
    DeliverInterrupts();
}

void Idle() { IdleUntil(INT64_MAX, true); }

// A program that has just taken a key is busy answering it, not waiting: its next few idle
// calls must not hold the answer back until the next tick.
void NoteInputTaken() { machine.busy_idles = 4; }

void SleepUntilUs(int64_t clock_us) {
    while (ClockNowUs() < clock_us) IdleUntil(clock_us, false);
}

}  // namespace pc
