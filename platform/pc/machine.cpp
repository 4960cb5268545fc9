#include "platform/pc/machine.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/pc/clock.h"
#include "platform/pc/machine_internal.h"
#include "platform/pc/scoped_value.h"

namespace pc {

uint8_t detail::memory[kMemorySize];
IoDevice* detail::device_at_port[0x10000];

IoDevice::~IoDevice() = default;

void IoDevice::WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) WritePort(port, bytes[i]);
}

InterruptController::~InterruptController() = default;
HostDevice::~HostDevice() = default;

volatile std::sig_atomic_t detail::noted_signal_number = 0;
namespace {
NotedSignalHalt noted_signal_halt = nullptr;
}  // namespace

void SetNotedSignalHalt(NotedSignalHalt halt) { noted_signal_halt = halt; }

void detail::HaltForNotedSignal() {
    if (noted_signal_halt != nullptr) noted_signal_halt(noted_signal_number);
}

namespace {

// Native handlers live at F000:E000 + 4k; everything else in the ROM segment answers IRET.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kNativeBase = 0xE000;
constexpr uint16_t kMaxNativeHandlers = 0x0800;
constexpr FarPtr kIretAddress{kRomSegment, 0xFF53};
// Under the real clock, reading it costs more than most platform calls: the host and the
// tick count are looked at on every 16th boundary only.
constexpr unsigned kBoundariesPerRealLook = 16;
// A look at the host reads the host's monotonic clock only; the real clock is read for the tick
// count from this long before the tick is due by that clock, so that a clock slewed by NTP
// cannot make the count late. (A clock set forward is seen at the next tick.)
constexpr int64_t kTickLookAheadUs = 1000;
constexpr int kIrqLines = 16;

struct IoSlot {
    uint16_t first = 0;
    uint16_t count = 0;  // 0: free
};

struct MachineState {
    // Each reset starts a new epoch: handles and sources from an earlier machine touch nothing.
    uint64_t epoch = 1;
    std::vector<IoSlot> io_slots{1};  // the attached ranges; slot 0 is "none"
    std::array<int, kIrqLines> irq_high_sources{};
    std::vector<InterruptHandler> natives;
    std::unordered_map<uint32_t, InterruptHandler> placed;  // linear address -> handler
    // The placed handler found last: a driver's service (INT 14h) is called once a byte, and
    // a hash lookup each time cost a quarter of the FOSSIL's path.
    struct {
        uint32_t at = 0;
        InterruptHandler handler = nullptr;
    } last_placed;
    std::vector<HostDevice*> hosts;
    // PollHosts's lists, kept so that a look at the host allocates nothing.
    std::vector<pollfd> poll_fds;
    std::vector<pollfd> device_fds;
    std::vector<std::size_t> poll_counts;
    std::vector<HostDevice*> pumped_hosts;
    int64_t last_pump_real_us = 0;
    int64_t last_tick_day = INT64_MIN;
    int64_t tick_valid_until_us = INT64_MIN;  // the tick count stands until this clock time
    int64_t tick_look_host_us = INT64_MIN;    // real clock: host time to read it again at
    int busy_idles = 0;       // idle calls that return at once: the program has something to see
    std::set<int64_t> wakes;  // clock times the program asked to be woken at
};
MachineState machine;

// Stands in while no controller is set: nothing is ever pending.
class NoController : public InterruptController {
public:
    NoController() { SetIntOutput(false); }
    int AcknowledgeVector() override { return -1; }
};
NoController no_controller;

void RecomputeQuietWindow();

}  // namespace

detail::BoundaryState detail::boundary{.controller = &no_controller};

// The armed device timers. Few are armed at once (a chip or two), so a list will do.
struct TimerQueue {
    std::vector<DeviceTimer*> armed;
    int64_t earliest_us = INT64_MAX;
    uint64_t arm_count = 0;  // tells a re-armed timer from the one that fell due
    bool serving = false;
    struct Due {
        DeviceTimer* timer;
        int64_t deadline_us;
        uint64_t arming;
    };
    std::vector<Due> due;  // kept, so that a pass allocates nothing

    void Recompute() {
        earliest_us = INT64_MAX;
        for (DeviceTimer* timer : armed) earliest_us = std::min(earliest_us, timer->deadline_us_);
        RecomputeQuietWindow();
    }
    void Remove(DeviceTimer* timer) {
        timer->armed_ = false;
        std::erase(armed, timer);
        Recompute();
    }
    void DisarmAll() {
        for (DeviceTimer* timer : armed) timer->armed_ = false;
        armed.clear();
        earliest_us = INT64_MAX;
        RecomputeQuietWindow();
    }
    // Calls each timer due at now once, earliest first. A timer re-armed for a time already
    // past by its own callback or another's waits for the next boundary, so a pass ends.
    // Returns whether any was called.
    bool Serve(int64_t now) {
        if (serving || earliest_us > now) return false;
        const ScopedValue busy(serving, true);
        due.clear();
        for (DeviceTimer* timer : armed) {
            if (timer->deadline_us_ <= now) {
                due.push_back({timer, timer->deadline_us_, timer->arming_});
            }
        }
        std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
            return a.deadline_us != b.deadline_us ? a.deadline_us < b.deadline_us
                                                  : a.arming < b.arming;
        });
        for (const Due& d : due) {
            // An earlier callback may have cancelled, re-armed or destroyed it.
            if (std::find(armed.begin(), armed.end(), d.timer) == armed.end() ||
                d.timer->arming_ != d.arming) {
                continue;
            }
            Remove(d.timer);
            d.timer->on_time_();
        }
        return !due.empty();
    }
};

// The boundary tasks requested, listed through the tasks themselves (one a chip, so few). A
// pass takes the list as it stands, so that a task requested again by the work of one waits for
// the next boundary, and a pass ends.
struct BoundaryTasks {
    BoundaryTask* requested = nullptr;
    BoundaryTask* running = nullptr;  // what is left of the list a pass took
    bool serving = false;

    bool Run() {
        if (requested == nullptr || serving) return false;
        const ScopedValue busy(serving, true);
        running = std::exchange(requested, nullptr);
        detail::boundary.tasks_requested = false;
        while (BoundaryTask* due = running) {
            running = due->next_;
            due->requested_ = false;
            due->work_();
        }
        return true;
    }
    static void Unlink(BoundaryTask*& list, BoundaryTask* task) {
        for (BoundaryTask** at = &list; *at != nullptr; at = &(*at)->next_) {
            if (*at == task) {
                *at = task->next_;
                return;
            }
        }
    }
    // Also from the list a pass is running: an earlier task's work may cancel a later one.
    void Remove(BoundaryTask* task) {
        task->requested_ = false;
        Unlink(requested, task);
        Unlink(running, task);
        detail::boundary.tasks_requested = requested != nullptr;
    }
    void DropAll() {
        while (BoundaryTask* task = requested) {
            requested = task->next_;
            task->requested_ = false;
        }
        detail::boundary.tasks_requested = false;
    }
};

namespace {

TimerQueue timers;
BoundaryTasks boundary_tasks;

// Pumps every host device when any has descriptors to look at, after a look at which are
// ready (waiting up to timeout_ms for one). Returns true when any descriptor was ready or a
// signal ended the wait. A device that lives on time rather than on descriptors uses a
// DeviceTimer.
bool PollHosts(int timeout_ms) {
    std::vector<std::size_t>& counts = machine.poll_counts;
    machine.poll_fds.clear();
    counts.clear();
    for (HostDevice* host : machine.hosts) {
        std::size_t before = machine.poll_fds.size();
        host->AddPollFds(machine.poll_fds);
        counts.push_back(machine.poll_fds.size() - before);
    }
    if (machine.poll_fds.empty()) return false;
    for (pollfd& fd : machine.poll_fds) fd.revents = 0;
    int ready = ::poll(machine.poll_fds.data(), machine.poll_fds.size(), timeout_ms);
    // A signal that ended the wait may have left work for a device (a resized terminal).
    const bool woken = ready > 0 || (ready < 0 && errno == EINTR);
    // A device may detach itself (or another) while pumped: pump a copy of the list.
    std::vector<HostDevice*>& hosts = machine.pumped_hosts;
    hosts = machine.hosts;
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
    return woken;
}

// The count in the BIOS data area stands for the clock time now: the tick running then.
bool TickCountStands(int64_t now) {
    return now < machine.tick_valid_until_us && now >= machine.tick_valid_until_us - kUsPerDay;
}

void UpdateTickCount(int64_t now) {
    if (!TickCountStands(now)) {
        machine.tick_valid_until_us = NextTickUs(now);
        const int64_t day = now >= 0 ? now / kUsPerDay : (now - kUsPerDay + 1) / kUsPerDay;
        if (machine.last_tick_day != INT64_MIN && day != machine.last_tick_day) {
            PokeByte(bda::kSegment, bda::kMidnight, 1);
        }
        machine.last_tick_day = day;
        PokeDword(bda::kSegment, bda::kTicks, TicksAt(now));
    }
    machine.tick_look_host_us =
        ClockIsVirtual()
            ? INT64_MIN
            : HostMonotonicUs() + (machine.tick_valid_until_us - now) - kTickLookAheadUs;
    RecomputeQuietWindow();
}

void RecomputeQuietWindow() {
    detail::BoundaryState& b = detail::boundary;
    b.quiet_for_virtual = ClockIsVirtual();
    if (!ClockIsVirtual()) {
        // The real clock is read on the look's count, and for every boundary while timers run.
        const bool quiet = timers.armed.empty();
        b.quiet_from_us = quiet ? INT64_MIN : INT64_MAX;
        b.quiet_until_us = quiet ? INT64_MAX : INT64_MIN;
        return;
    }
    const int64_t until = machine.tick_valid_until_us;
    b.quiet_from_us = until < INT64_MIN + kUsPerDay ? INT64_MIN : until - kUsPerDay;
    b.quiet_until_us = std::min(until, timers.earliest_us);
}

void ServeTimersDue(int64_t now) {
    if (timers.earliest_us <= now) timers.Serve(now);
}

// The earliest future deadline of the host devices; past tells whether one named a time
// already past.
int64_t EarliestHostDeadline(int64_t now, bool* past) {
    int64_t earliest = INT64_MAX;
    *past = false;
    for (HostDevice* host : machine.hosts) {
        const int64_t wanted = host->NextDeadlineUs();
        if (wanted <= 0) continue;
        if (wanted <= now) *past = true;
        else earliest = std::min(earliest, wanted);
    }
    return earliest;
}

// The earliest future time something will happen: a device timer, a host device's deadline,
// a wake the program asked for, the limit; the next tick when none is pending. A host
// deadline already past is served with a pump at once and the hosts are asked again; one
// that still names a past time is not waited for, so that it cannot stop the clock. That pump
// may bring input, which *arrived* tells, and may arm a timer (a UART's character time-out for
// the bytes it took), so the timers are looked at after it.
int64_t NextWakeUs(int64_t now, int64_t limit_us, bool* arrived) {
    bool past = false;
    int64_t hosts = EarliestHostDeadline(now, &past);
    *arrived = false;
    if (past) {
        *arrived = PollHosts(0);
        hosts = EarliestHostDeadline(now, &past);
    }
    int64_t wake = std::min({timers.earliest_us, limit_us, hosts});
    if (!machine.wakes.empty()) wake = std::min(wake, *machine.wakes.begin());
    return wake == INT64_MAX ? NextTickUs(now) : wake;
}

// Drops the wakes the clock has reached; true when there were any.
bool TakeWakesUntil(int64_t now) {
    const auto reached = machine.wakes.upper_bound(now);
    if (reached == machine.wakes.begin()) return false;
    machine.wakes.erase(machine.wakes.begin(), reached);
    return true;
}

// Serves what has fallen due: device timers, and wakes the program asked for.
bool ServeWhatIsDue() {
    const int64_t now = ClockNowUs();
    const bool served = timers.Serve(now);
    return TakeWakesUntil(now) || served;
}

// After something fell due the program must look before it sleeps again; a time slice given
// away is a pair of idle calls, so the next one returns at once too.
void LetTheProgramLook() { machine.busy_idles = std::max(machine.busy_idles, 1); }

// A handler that ran changed what the program sees (a byte in a ring, room made in one, a
// carrier gone), perhaps at the boundary of the time slice it is giving away: neither idle
// call of that slice sleeps before it looks.
void LetTheProgramLookBeforeItsNextTimeSlice() {
    machine.busy_idles = std::max(machine.busy_idles, 2);
}

// How a wait treats the interrupt flag: the BIOS's waits are STI and HLT; a program's own loop
// of port reads keeps the flag as it stands.
enum class WaitFlag { Sti, Kept };

// The STI of a wait: what is pending is taken, then the flag is as the program left it. A
// device timer or a pump may have raised a request while the program was inside an interrupt
// service, with the flag clear. A wait that keeps the flag takes a request only while it is
// set. Delivery does not nest: during a handler it waits for its end. True when a handler ran.
bool TakeInterruptRequests(WaitFlag flag) {
    const ScopedValue flag_of_the_wait(detail::boundary.interrupt_flag,
                                       flag == WaitFlag::Sti || detail::boundary.interrupt_flag);
    return detail::InterruptMayBeTaken() && !detail::boundary.delivering &&
           detail::AcknowledgeAndCall();
}

// Sleeps until the next wake, limit_us at the latest, or until input arrives.
void SleepForTheNextWake(int64_t limit_us, bool key_ends_it, WaitFlag flag) {
    if (TakeInterruptRequests(flag)) return;
    const int64_t now = ClockNowUs();
    bool arrived = false;
    const int64_t deadline = NextWakeUs(now, limit_us, &arrived);
    // What a host served just now brought in is input that has come: the program looks first.
    if (arrived) LetTheProgramLook();
    if (arrived || (key_ends_it && TypeAheadHoldsAKey())) return;
    if (ClockIsVirtual()) {
        // Input that is already there wins; otherwise time jumps to the deadline.
        if (PollHosts(0)) LetTheProgramLook();
        else if (deadline > now) SetVirtualClock(deadline);
        return;
    }
    int64_t wait_us = deadline - now;
    int timeout_ms = wait_us <= 0 ? 0 : static_cast<int>((wait_us + 999) / 1000);
    // A host woken for may have changed what the program sees without a byte to read (a line's
    // carrier gone): the other half of the time slice must not sleep before the program looks.
    if (PollHosts(timeout_ms)) {
        LetTheProgramLook();
    } else if (timeout_ms > 0) {
        // Nothing to wait on: sleep out the rest with poll on no descriptors.
        int64_t left = deadline - ClockNowUs();
        if (left > 0) ::poll(nullptr, 0, static_cast<int>((left + 999) / 1000));
    }
    machine.last_pump_real_us = HostMonotonicUs();
}

// The idle call, and a wait for time (which a key does not end, so that a pause lasts as long
// as it should). A key already in the type-ahead is input that has arrived; so is what fell
// due while the program ran.
void IdleUntil(int64_t limit_us, bool key_ends_it, WaitFlag flag) {
    // What the instruction before left for its end comes first, with the interrupts it raises
    // (a transmitter's sends the rest of the output before the flush).
    if (boundary_tasks.Run()) TakeInterruptRequests(flag);
    for (HostDevice* host : machine.hosts) host->Flush();
    if (ServeWhatIsDue()) {
        LetTheProgramLook();
        PollHosts(0);
    } else if (key_ends_it && (TypeAheadHoldsAKey() || machine.busy_idles > 0)) {
        if (machine.busy_idles > 0) --machine.busy_idles;
        PollHosts(0);
    } else {
        SleepForTheNextWake(limit_us, key_ends_it, flag);
        if (ServeWhatIsDue()) LetTheProgramLook();
    }
    UpdateTickCount(ClockNowUs());
    TakeInterruptRequests(flag);
    HaltOnNotedSignal();
}

void NotifyLine(int irq, bool high) { detail::boundary.controller->IrqLineChanged(irq, high); }

void RaiseLine(int irq) {
    if (machine.irq_high_sources[std::size_t(irq)]++ == 0) NotifyLine(irq, true);
}

void LowerLine(int irq) {
    if (--machine.irq_high_sources[std::size_t(irq)] == 0) NotifyLine(irq, false);
}

void DetachSlot(uint32_t slot) {
    IoSlot& io = machine.io_slots[slot];
    std::fill_n(detail::device_at_port + io.first, io.count, nullptr);
    io = IoSlot{};
}

}  // namespace

void ResetMachineState() {
    for (HostDevice* host : machine.hosts) host->Flush();
    std::fill(std::begin(detail::memory), std::end(detail::memory), uint8_t{0});
    ++machine.epoch;
    // Only the attached ranges hold devices: clearing them, not the whole table, keeps a boot
    // cheap enough for a fuzz target to boot a machine for each input.
    for (uint32_t slot = 1; slot < machine.io_slots.size(); ++slot) DetachSlot(slot);
    machine.io_slots.assign(1, IoSlot{});
    machine.irq_high_sources.fill(0);
    timers.DisarmAll();
    boundary_tasks.DropAll();
    detail::boundary.interrupt_flag = true;
    detail::boundary.controller = &no_controller;
    machine.placed.clear();
    machine.hosts.clear();
    machine.last_pump_real_us = 0;
    machine.last_tick_day = INT64_MIN;
    machine.tick_valid_until_us = INT64_MIN;
    machine.tick_look_host_us = INT64_MIN;
    machine.busy_idles = 0;
    machine.wakes.clear();
    detail::boundary.until_look = kBoundariesPerHostLook;
    detail::boundary.delivering = false;
    for (int v = 0; v < 256; ++v) SetIntVec(static_cast<uint8_t>(v), kIretAddress);
    UpdateTickCount(ClockNowUs());
}

IoPortRange::IoPortRange(IoPortRange&& other) noexcept
    : slot_(std::exchange(other.slot_, 0)), epoch_(other.epoch_) {}

IoPortRange& IoPortRange::operator=(IoPortRange&& other) noexcept {
    if (this != &other) {
        Reset();
        slot_ = std::exchange(other.slot_, 0);
        epoch_ = other.epoch_;
    }
    return *this;
}

IoPortRange::~IoPortRange() { Reset(); }

void IoPortRange::Reset() {
    if (slot_ != 0 && epoch_ == machine.epoch) DetachSlot(slot_);
    slot_ = 0;
}

IoPortRange AttachIo(uint16_t first_port, uint16_t count, IoDevice* device) {
    const uint32_t end = uint32_t{first_port} + count;
    if (count == 0 || end > 0x10000 || device == nullptr) return IoPortRange{};
    IoDevice** const ports = detail::device_at_port + first_port;
    if (std::any_of(ports, ports + count, [](IoDevice* taken) { return taken != nullptr; })) {
        return IoPortRange{};
    }
    auto free = std::find_if(machine.io_slots.begin() + 1, machine.io_slots.end(),
                             [](const IoSlot& s) { return s.count == 0; });
    const auto slot = static_cast<uint32_t>(free - machine.io_slots.begin());
    if (free == machine.io_slots.end()) machine.io_slots.emplace_back();
    machine.io_slots[slot] = IoSlot{first_port, count};
    std::fill_n(ports, count, device);
    return IoPortRange{slot, machine.epoch};
}

IrqSource::~IrqSource() {
    if (high()) LowerLine(irq_);
}

bool IrqSource::high() const { return high_ && epoch_ == machine.epoch; }

void IrqSource::Connect(int irq) {
    const bool was_high = high();
    if (was_high) LowerLine(irq_);
    irq_ = irq >= 0 && irq < kIrqLines ? irq : -1;
    high_ = was_high && irq_ >= 0;
    if (high_) RaiseLine(irq_);
}

void IrqSource::Drive(bool level) {
    if (irq_ < 0 || level == high()) return;
    high_ = level;
    epoch_ = machine.epoch;
    if (level) RaiseLine(irq_);
    else LowerLine(irq_);
}

bool IrqLineHigh(int irq) {
    return irq >= 0 && irq < kIrqLines && machine.irq_high_sources[std::size_t(irq)] > 0;
}

DeviceTimer::DeviceTimer(std::function<void()> on_time) : on_time_(std::move(on_time)) {}

DeviceTimer::~DeviceTimer() { Cancel(); }

void DeviceTimer::ArmAt(int64_t clock_us) {
    deadline_us_ = clock_us;
    arming_ = ++timers.arm_count;
    if (!armed_) timers.armed.push_back(this);
    armed_ = true;
    timers.Recompute();
}

void DeviceTimer::Cancel() {
    if (armed_) timers.Remove(this);
}

BoundaryTask::BoundaryTask(std::function<void()> work) : work_(std::move(work)) {}

BoundaryTask::~BoundaryTask() { Cancel(); }

void BoundaryTask::Request() {
    if (requested_) return;
    requested_ = true;
    next_ = boundary_tasks.requested;
    boundary_tasks.requested = this;
    detail::boundary.tasks_requested = true;
}

void BoundaryTask::Cancel() {
    if (requested_) boundary_tasks.Remove(this);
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

FarPtr PlaceHandler(FarPtr at, InterruptHandler handler) {
    machine.placed[Linear(at.segment, at.offset)] = handler;
    machine.last_placed = {};
    return at;
}

namespace {

// The native routine at a far address, from HandlerAddress or PlaceHandler; null for none.
InterruptHandler NativeAt(FarPtr address) {
    if (address.segment == kRomSegment) {
        if (address.offset >= kNativeBase && (address.offset - kNativeBase) % 4 == 0) {
            const auto index = static_cast<std::size_t>((address.offset - kNativeBase) / 4);
            if (index < machine.natives.size()) return machine.natives[index];
        }
    } else if (!machine.placed.empty()) {
        const uint32_t at = Linear(address.segment, address.offset);
        if (machine.last_placed.handler != nullptr && machine.last_placed.at == at) {
            return machine.last_placed.handler;
        }
        auto found = machine.placed.find(at);
        if (found != machine.placed.end()) {
            machine.last_placed = {at, found->second};
            return found->second;
        }
    }
    return nullptr;
}

}  // namespace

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

void SetInterruptController(InterruptController* controller) {
    detail::boundary.controller = controller != nullptr ? controller : &no_controller;
    for (int irq = 0; irq < kIrqLines; ++irq) {
        if (IrqLineHigh(irq)) NotifyLine(irq, true);
    }
}

void AttachHost(HostDevice* device) {
    if (std::find(machine.hosts.begin(), machine.hosts.end(), device) == machine.hosts.end()) {
        machine.hosts.push_back(device);
    }
}

void DetachHost(HostDevice* device) { std::erase(machine.hosts, device); }

HostAtRest::HostAtRest() : resting_(machine.hosts) {
    for (HostDevice* host : resting_) {
        host->Flush();
        host->Rest();
    }
}

HostAtRest::~HostAtRest() {
    // A device may detach itself (or another) when woken.
    for (HostDevice* host : resting_) {
        if (std::find(machine.hosts.begin(), machine.hosts.end(), host) != machine.hosts.end()) {
            host->Wake();
        }
    }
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

void detail::RunBoundaryTasks() { boundary_tasks.Run(); }

void detail::BoundaryWork() {
    if (ClockIsVirtual()) {
        // The virtual clock is free to read; the host is looked at by count, not by time.
        const int64_t now = ClockNowUs();
        if (!TickCountStands(now)) UpdateTickCount(now);
        ServeTimersDue(now);
        if (boundary.until_look == 0) {
            boundary.until_look = kBoundariesPerHostLook;
            PollHosts(0);
        }
    } else {
        if (boundary.until_look == 0) {
            boundary.until_look = kBoundariesPerRealLook;
            // Looking at the host's descriptors costs a system call: once a millisecond is
            // enough for a terminal or a line, and keeps the hot path free of them.
            const int64_t real_now = HostMonotonicUs();
            if (!machine.hosts.empty() && real_now - machine.last_pump_real_us >= 1000) {
                machine.last_pump_real_us = real_now;
                PollHosts(0);
            }
            if (real_now >= machine.tick_look_host_us) UpdateTickCount(ClockNowUs());
        }
        if (!timers.armed.empty()) ServeTimersDue(ClockNowUs());
    }
    RecomputeQuietWindow();
}

void Idle() { IdleUntil(INT64_MAX, true, WaitFlag::Sti); }

// A program that has just taken a key is busy answering it, not waiting: its next few idle
// calls must not hold the answer back until the next tick.
void NoteInputTaken() { machine.busy_idles = 4; }

bool TypeAheadHoldsAKey() {
    return PeekWord(bda::kSegment, bda::kKeyHead) != PeekWord(bda::kSegment, bda::kKeyTail);
}

void WakeAt(int64_t clock_us) { machine.wakes.insert(clock_us); }

void SleepUntilUs(int64_t clock_us) {
    while (ClockNowUs() < clock_us) IdleUntil(clock_us, false, WaitFlag::Sti);
}

void SleepUntilUsKeepingTheFlag(int64_t clock_us) {
    while (ClockNowUs() < clock_us) IdleUntil(clock_us, false, WaitFlag::Kept);
}

}  // namespace pc
