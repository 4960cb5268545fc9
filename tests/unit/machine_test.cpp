#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/boot/system.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/edge_controller.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::At;
using testing_support::BootTestMachine;

// A device with one data register on IRQ 3 (vector 0Bh): each byte written is queued, and
// its line stays high while bytes wait; reading the register takes the next one.
struct TestDevice : pc::IoDevice {
    std::deque<uint8_t> pending;
    pc::IrqSource irq;
    uint8_t ReadPort(uint16_t) override {
        if (pending.empty()) return 0;
        const uint8_t byte = pending.front();
        pending.pop_front();
        irq.Drive(!pending.empty());
        return byte;
    }
    void WritePort(uint16_t, uint8_t value) override {
        pending.push_back(value);
        irq.Drive(true);
    }
};

std::vector<uint8_t> handled;
bool flag_inside_handler = true;

// Takes every byte waiting, as a receive handler does.
void TestHandler(pc::Registers&) {
    flag_inside_handler = pc::InterruptsEnabled();
    while (pc::IrqLineHigh(3)) handled.push_back(pc::InPort(0x310));
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        BootTestMachine();
        handled.clear();
        ports = pc::AttachIo(0x310, 8, &dev);
        dev.irq.Connect(3);
        pc::SetInterruptController(&pic);
        pc::SetIntVec(0x0B, TestHandler);
    }
    void TearDown() override { pc::SetInterruptController(nullptr); }
    testing_support::EdgeController pic;
    TestDevice dev;
    pc::IoPortRange ports;
};

TEST_F(MachineTest, UnansweredPortReadsFF) {
    pc::SetInterruptController(nullptr);
    EXPECT_EQ(pc::InPort(0x308), 0xFF);
    EXPECT_EQ(pc::InPort(0x317), 0x00);
    EXPECT_EQ(pc::InPort(0x318), 0xFF);
    ports.Reset();
    EXPECT_EQ(pc::InPort(0x310), 0xFF);
}

TEST_F(MachineTest, InterruptDeliveredAtTheNextBoundaryWithTheFlagClearInside) {
    pc::OutPort(0x310, 0x41);
    ASSERT_EQ(handled, std::vector<uint8_t>{0x41});
    EXPECT_FALSE(flag_inside_handler);
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(MachineTest, InterruptHeldWhileTheFlagIsClear) {
    {
        pc::InterruptsOff guard;
        pc::OutPort(0x310, 1);
        pc::OutPort(0x310, 2);
        pc::InstructionBoundary();
        EXPECT_TRUE(handled.empty());
    }
    // Leaving the guard is an STI: the interrupt held is taken, and its handler takes both.
    EXPECT_EQ(handled, (std::vector<uint8_t>{1, 2}));
}

// An interrupt service that waits, as the idle call of INT 15h does, after a request came while
// its flag was clear: the wait takes the request instead of sleeping to its wake, and the
// service goes on with the flag as it was.
TEST_F(MachineTest, AWaitInsideAnInterruptServiceTakesAPendingRequest) {
    static bool flag_after_wait;
    static std::vector<uint8_t> handled_by_then;
    pc::SetIntVec(0x60, [](pc::Registers&) {
        pc::OutPort(0x310, 0x42);
        pc::WakeAt(pc::ClockNowUs() + 60'000'000);
        pc::Idle();
        flag_after_wait = pc::InterruptsEnabled();
        handled_by_then = handled;
    });
    const int64_t start = pc::ClockNowUs();
    pc::Registers regs;
    pc::Intr(0x60, regs);
    EXPECT_EQ(pc::ClockNowUs(), start);
    EXPECT_EQ(handled_by_then, std::vector<uint8_t>{0x42});
    EXPECT_FALSE(flag_after_wait);
}

// A wait for time inside a section with the flag clear: the BIOS's wait (STI and HLT) takes
// a request a device timer raised meanwhile, a program's own loop keeps the flag and leaves it
// for the section's end. Either way the clock moves to the end and the timer is served.
TEST_F(MachineTest, AWaitKeepingTheFlagTakesNoRequestWhileItIsClear) {
    struct Row {
        const char* what;
        void (*wait)(int64_t clock_us);
        bool flag;
        bool taken_in_the_wait;
    };
    const Row rows[] = {
        {"the BIOS's wait, flag clear", pc::SleepUntilUs, false, true},
        {"keeping the flag, clear", pc::SleepUntilUsKeepingTheFlag, false, false},
        {"keeping the flag, set", pc::SleepUntilUsKeepingTheFlag, true, true},
    };
    for (const Row& row : rows) {
        handled.clear();
        pc::DeviceTimer strike{[this] { dev.WritePort(0x310, 0x44); }};
        const int64_t start = pc::ClockNowUs();
        strike.ArmAt(start + 1000);
        std::vector<uint8_t> handled_in_the_wait;
        {
            pc::InterruptsOff off;
            if (row.flag) pc::EnableInterrupts();
            row.wait(start + 5000);
            handled_in_the_wait = handled;
            EXPECT_EQ(pc::InterruptsEnabled(), row.flag) << row.what;
        }
        EXPECT_EQ(pc::ClockNowUs(), start + 5000) << row.what;
        EXPECT_EQ(handled_in_the_wait,
                  row.taken_in_the_wait ? std::vector<uint8_t>{0x44} : std::vector<uint8_t>{})
            << row.what;
        EXPECT_EQ(handled, std::vector<uint8_t>{0x44}) << row.what;
    }
}

// A request raised at the boundary of the idle call itself (a device's time came) is taken
// there, before the call: the handler changed what the program sees, so neither idle call of
// that time slice sleeps before the program looks.
TEST_F(MachineTest, AHandlerRunAtTheTimeSlicesBoundaryKeepsTheSliceFromSleeping) {
    pc::DeviceTimer strike{[this] { dev.WritePort(0x310, 0x43); }};
    strike.ArmAt(pc::ClockNowUs());
    pc::WakeAt(pc::ClockNowUs() + 60'000'000);
    const int64_t start = pc::ClockNowUs();
    pc::Registers regs;
    regs.ax = 0x1000;
    pc::Intr(0x15, regs);  // the kit's time slice: INT 15h, then INT 2Fh
    EXPECT_EQ(handled, std::vector<uint8_t>{0x43});
    regs = pc::Registers{};
    regs.ax = 0x1680;
    pc::Intr(0x2F, regs);
    EXPECT_EQ(pc::ClockNowUs(), start);
}

TEST_F(MachineTest, GuardsNestAndRestoreTheOuterState) {
    pc::DisableInterrupts();
    {
        pc::InterruptsOff guard;
        EXPECT_FALSE(pc::InterruptsEnabled());
    }
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::EnableInterrupts();
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(MachineTest, VectorsCanBeSavedReplacedAndChained) {
    static int calls = 0;
    static pc::FarPtr previous;
    calls = 0;
    previous = pc::GetIntVec(0x0B);
    pc::SetIntVec(
        0x0B, +[](pc::Registers& r) {
            ++calls;
            pc::CallVector(previous, r);
        });
    pc::OutPort(0x310, 7);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handled, std::vector<uint8_t>{7});
    pc::SetIntVec(0x0B, previous);
    pc::OutPort(0x310, 8);
    EXPECT_EQ(calls, 1);
}

// A vector is followed as it reads at each call, however it came to change since the last:
// through SetIntVec, by a write to the table itself, or by a routine placed at, or newly made
// for, the address it names.
TEST_F(MachineTest, EachCallFollowsTheVectorAsItStandsThen) {
    using Handler = void (*)(pc::Registers&);
    const Handler first = [](pc::Registers& r) { r.ax = 1; };
    const Handler second = [](pc::Registers& r) { r.ax = 2; };
    const Handler third = [](pc::Registers& r) { r.ax = 3; };
    const Handler fourth = [](pc::Registers& r) { r.ax = 4; };
    const Handler fifth = [](pc::Registers& r) { r.ax = 5; };
    const pc::FarPtr placed{0x9000, 0x0010};
    auto call = [] {
        pc::Registers regs;
        regs.ax = 0xFFFF;
        pc::Intr(0x60, regs);
        return regs.ax;
    };
    // Every routine has its address before the first call: the vector alone changes.
    pc::SetIntVec(0x61, second);
    pc::PlaceHandler(placed, third);
    pc::SetIntVec(0x60, first);
    ASSERT_EQ(call(), 1);
    pc::SetIntVec(0x60, second);
    EXPECT_EQ(call(), 2) << "set through SetIntVec";
    pc::PokeWord(0, 0x60 * 4, placed.offset);
    pc::PokeWord(0, 0x60 * 4 + 2, placed.segment);
    EXPECT_EQ(call(), 3) << "written into the table";
    pc::PlaceHandler(placed, fourth);
    EXPECT_EQ(call(), 4) << "another routine placed at the address";
    // The ROM address the next native handler will have names none yet: an IRET, until then.
    const pc::FarPtr last = pc::HandlerAddress(fourth);
    const pc::FarPtr next{last.segment, uint16_t(last.offset + 4)};
    pc::SetIntVec(0x60, next);
    EXPECT_EQ(call(), 0xFFFF) << "an address that names no routine";
    ASSERT_EQ(pc::HandlerAddress(fifth), next);
    EXPECT_EQ(call(), 5) << "a routine made for the address";
}

TEST_F(MachineTest, UnhookedVectorIsAnIret) {
    pc::Registers regs;
    regs.ax = 0x1234;
    pc::Intr(0x60, regs);
    EXPECT_EQ(regs.ax, 0x1234);
}

TEST_F(MachineTest, DeliveryGoesOnAfterAHaltFromAHandler) {
    static bool halt_in_handler = false;
    halt_in_handler = true;
    pc::SetIntVec(
        0x0B, +[](pc::Registers& r) {
            if (std::exchange(halt_in_handler, false)) pc::Halt(7);
            TestHandler(r);
        });
    EXPECT_THROW(pc::OutPort(0x310, 1), pc::HaltUnwind);
    EXPECT_TRUE(pc::InterruptsEnabled());
    // The byte the interrupted handler left is still there; the next edge is delivered.
    pc::InPort(0x310);
    pc::OutPort(0x310, 2);
    EXPECT_EQ(handled, std::vector<uint8_t>{2});
    // Also when the interrupt is taken as a guard ends, and the guard is left by the Halt.
    halt_in_handler = true;
    EXPECT_THROW(
        {
            pc::InterruptsOff guard;
            pc::OutPort(0x310, 3);
        },
        pc::HaltUnwind);
    EXPECT_TRUE(pc::InterruptsEnabled());
    pc::InPort(0x310);
    EXPECT_THROW(
        {
            pc::InterruptsOff guard;
            pc::OutPort(0x310, 4);
            pc::Halt(8);
        },
        pc::HaltUnwind);
    // Left by an exception, the guard sets the flag again; the interrupt waits for a boundary.
    EXPECT_TRUE(pc::InterruptsEnabled());
    EXPECT_EQ(handled, std::vector<uint8_t>{2});
    pc::InstructionBoundary();
    EXPECT_EQ(handled, (std::vector<uint8_t>{2, 4}));
}

TEST_F(MachineTest, OverlappingPortRangesAreRefused) {
    TestDevice other;
    struct Case {
        uint16_t first, count;
        bool attached;
    } cases[] = {
        {0x308, 8, true},  {0x318, 8, true},  {0x30C, 8, false},
        {0x314, 8, false}, {0x312, 2, false}, {0x300, 64, false},
        {0x3F8, 0, false}, {0xFFF8, 8, true}, {0xFFFC, 8, false},
    };
    for (const Case& c : cases) {
        pc::IoPortRange range = pc::AttachIo(c.first, c.count, &other);
        EXPECT_EQ(range.attached(), c.attached) << std::hex << c.first << "+" << c.count;
    }
    // Each refusal left the first device's ports as they were.
    for (uint16_t port = 0x310; port < 0x318; ++port) pc::OutPort(port, uint8_t(port));
    EXPECT_EQ(handled, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_TRUE(other.pending.empty());
}

TEST_F(MachineTest, APortRangeDetachesWhenItsHandleGoes) {
    TestDevice other;
    {
        pc::IoPortRange range = pc::AttachIo(0x308, 8, &other);
        pc::IoPortRange moved = std::move(range);
        EXPECT_FALSE(range.attached());
        ASSERT_TRUE(moved.attached());
        pc::OutPort(0x308, 1);
        EXPECT_EQ(other.pending.size(), 1u);
    }
    EXPECT_EQ(pc::InPort(0x308), 0xFF);
    pc::IoPortRange again = pc::AttachIo(0x308, 8, &other);
    EXPECT_TRUE(again.attached());
    // A handle from before the machine was started again leaves the new machine's ports be.
    BootTestMachine();
    pc::IoPortRange fresh = pc::AttachIo(0x308, 8, &dev);
    again.Reset();
    pc::OutPort(0x308, 9);
    EXPECT_EQ(dev.pending.back(), 9);
}

TEST_F(MachineTest, ASharedLineIsHighWhileAnyOfItsSourcesIs) {
    pc::IrqSource com1, com3;
    com1.Connect(4);
    com3.Connect(4);
    com1.Drive(true);
    com3.Drive(true);
    com1.Drive(false);
    EXPECT_TRUE(pc::IrqLineHigh(4));
    {
        pc::IrqSource gone;
        gone.Connect(5);
        gone.Drive(true);
    }
    com3.Connect(-1);  // moving off the line lowers it
    com3.Drive(true);  // and a source on no line drives nothing
    EXPECT_FALSE(com3.high());
    using C = testing_support::EdgeController::Change;
    EXPECT_EQ(pic.changes, (std::vector<C>{{4, true}, {5, true}, {5, false}, {4, false}}));
    EXPECT_FALSE(pc::IrqLineHigh(4));
    EXPECT_FALSE(pc::IrqLineHigh(5));
}

TEST_F(MachineTest, ANewControllerIsToldOfTheLinesAlreadyHigh) {
    dev.pending.push_back(1);
    dev.irq.Drive(true);
    testing_support::EdgeController second;
    pc::SetInterruptController(&second);
    using C = testing_support::EdgeController::Change;
    EXPECT_EQ(second.changes, (std::vector<C>{{3, true}}));
    pc::SetInterruptController(&pic);
}

// A device that lives on time alone: no descriptors, only its timer.
struct TimedDevice {
    std::vector<int64_t> called_at;
    int64_t period_us = 0;  // re-arms itself this much later; 0: once
    pc::DeviceTimer timer{[this] {
        called_at.push_back(pc::ClockNowUs());
        if (period_us > 0) timer.ArmAt(pc::ClockNowUs() + period_us);
    }};
};

TEST(DeviceTimer, IsCalledAtItsDeadlineByTheIdleCall) {
    BootTestMachine();
    TimedDevice device;
    const int64_t start = pc::ClockNowUs();
    device.timer.ArmAt(start + 5'000);  // well before the next tick
    for (int i = 0; i < 1000; ++i) pc::InstructionBoundary();
    EXPECT_TRUE(device.called_at.empty());
    EXPECT_TRUE(device.timer.armed());
    pc::Idle();
    EXPECT_EQ(device.called_at, std::vector<int64_t>{start + 5'000});
    EXPECT_FALSE(device.timer.armed());
    pc::Idle();  // the program looks at what the device did before it sleeps again
    EXPECT_EQ(pc::ClockNowUs(), start + 5'000);
    pc::Idle();  // disarmed: nothing pending, so the idle call goes back to the tick
    EXPECT_EQ(pc::ClockNowUs(), pc::NextTickUs(start));
    EXPECT_EQ(device.called_at.size(), 1u);
}

TEST(DeviceTimer, ADeadlineInThePastIsServedAtTheNextBoundary) {
    BootTestMachine();
    TimedDevice device;
    const int64_t start = pc::ClockNowUs();
    device.timer.ArmAt(start - 1'000'000);
    pc::InstructionBoundary();
    EXPECT_EQ(device.called_at, std::vector<int64_t>{start});
    // Served in an idle call, it ends the call at once, and the next one for the program to
    // look; then time goes on.
    device.timer.ArmAt(start - 1);
    pc::Idle();
    EXPECT_EQ(device.called_at.size(), 2u);
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);
    pc::Idle();
    EXPECT_GT(pc::ClockNowUs(), start);
}

TEST(DeviceTimer, CallbacksMayCancelEachOtherAndAreCalledInDeadlineOrder) {
    BootTestMachine();
    const int64_t start = pc::ClockNowUs();
    std::vector<int> order;
    pc::DeviceTimer late([&] { order.push_back(3); });
    pc::DeviceTimer cancelled([&] { order.push_back(2); });
    pc::DeviceTimer early([&] {
        order.push_back(1);
        cancelled.Cancel();
    });
    late.ArmAt(start + 30);
    cancelled.ArmAt(start + 20);
    early.ArmAt(start + 10);
    pc::AdvanceVirtualClock(100);
    pc::InstructionBoundary();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(cancelled.armed());
}

// A descriptor that never becomes ready: the read end of an empty pipe.
struct QuietPipe {
    int fds[2] = {-1, -1};
    QuietPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~QuietPipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

// A host device with a descriptor that counts its pumps, numbered by boundary.
struct PumpCounter : pc::HostDevice {
    QuietPipe pipe;
    std::vector<int> pumped_at;
    int boundary = 0;
    int64_t deadline = 0;
    PumpCounter() { pc::AttachHost(this); }
    ~PumpCounter() override { pc::DetachHost(this); }
    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({pipe.fds[0], POLLIN, 0}); }
    void Pump(const std::vector<pollfd>&) override { pumped_at.push_back(boundary); }
    int64_t NextDeadlineUs() override { return deadline; }
};

bool IsIdle(int boundary) { return boundary % 100 == 99; }

// On the virtual clock the program's progress alone drives the host side and the timers:
// a run that takes far longer in wall time pumps and calls at the same points.
TEST(VirtualClock, TheSamePumpsAndCallsOnEveryRun) {
    auto run = [](bool slowly) {
        BootTestMachine();
        PumpCounter host;
        TimedDevice device;
        device.period_us = 700;
        device.timer.ArmAt(pc::ClockNowUs() + 700);
        const int64_t start = pc::ClockNowUs();
        for (host.boundary = 0; host.boundary < 2000; ++host.boundary) {
            if (IsIdle(host.boundary)) pc::Idle();
            else pc::InstructionBoundary();
            if (slowly && host.boundary % 10 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        for (int64_t& at : device.called_at) at -= start;
        return std::pair{host.pumped_at, device.called_at};
    };
    const auto fast = run(false);
    const auto slow = run(true);
    EXPECT_EQ(fast.first, slow.first);
    EXPECT_EQ(fast.second, slow.second);
    // Every other idle call jumps to the device's next call (the one after it returns at once
    // for the program to look), and each pumps once; between them the host is pumped every
    // kBoundariesPerHostLook boundaries.
    std::vector<int64_t> calls;
    for (int64_t k = 1; k <= 10; ++k) calls.push_back(700 * k);
    EXPECT_EQ(fast.second, calls);
    std::vector<int> at_boundaries;
    int at_idle = 0;
    for (int i : fast.first) {
        if (IsIdle(i)) ++at_idle;
        else at_boundaries.push_back(i);
    }
    EXPECT_EQ(at_idle, 20);
    ASSERT_GE(at_boundaries.size(), 2u);
    for (std::size_t i = 1; i < at_boundaries.size(); ++i) {
        unsigned between = 0;
        for (int b = at_boundaries[i - 1] + 1; b <= at_boundaries[i]; ++b) between += !IsIdle(b);
        EXPECT_EQ(between, pc::kBoundariesPerHostLook) << i;
    }
}

TEST(DeviceTimer, AThrowingCallbackLeavesTheOthersArmed) {
    BootTestMachine();
    TimedDevice device;
    pc::DeviceTimer thrower([] { pc::Halt(1); });
    const int64_t start = pc::ClockNowUs();
    thrower.ArmAt(start + 10);
    device.timer.ArmAt(start + 20);
    pc::AdvanceVirtualClock(100);
    EXPECT_THROW(pc::InstructionBoundary(), pc::HaltUnwind);
    EXPECT_TRUE(device.timer.armed());
    pc::InstructionBoundary();
    EXPECT_EQ(device.called_at, std::vector<int64_t>{start + 100});
}

TEST(Idle, AHostDeadlineLeftInThePastDoesNotStopTheClock) {
    BootTestMachine();
    PumpCounter host;  // its deadline stays in the past: it is pumped, but time goes on
    const int64_t start = pc::ClockNowUs();
    host.deadline = start - 1;
    int64_t tick = start;
    for (int i = 0; i < 10; ++i) {
        pc::Idle();
        tick = pc::NextTickUs(tick);
    }
    EXPECT_EQ(pc::ClockNowUs(), tick);
    EXPECT_GE(host.pumped_at.size(), 10u);
}

// A device that asks for "now" once (it has just handed something over) and has a later
// deadline of its own: the later one is still waited for, not the next tick.
struct NowThenLater : pc::HostDevice {
    QuietPipe pipe;
    bool now_once = true;
    int64_t later = 0;
    NowThenLater() { pc::AttachHost(this); }
    ~NowThenLater() override { pc::DetachHost(this); }
    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({pipe.fds[0], POLLIN, 0}); }
    void Pump(const std::vector<pollfd>&) override {}
    int64_t NextDeadlineUs() override {
        return std::exchange(now_once, false) ? pc::ClockNowUs() : later;
    }
};

TEST(Idle, AHostDeadlineOfNowDoesNotHideItsLaterOne) {
    BootTestMachine();
    NowThenLater host;
    const int64_t start = pc::ClockNowUs();
    host.later = start + 3'000;
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start + 3'000);
}

// A host device that takes what its descriptor brings, as a line takes a caller's bytes or
// notices a hang-up: nothing it did shows in the type-ahead.
struct DrainingPipe : pc::HostDevice {
    QuietPipe pipe;
    DrainingPipe() { pc::AttachHost(this); }
    ~DrainingPipe() override { pc::DetachHost(this); }
    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({pipe.fds[0], POLLIN, 0}); }
    void Pump(const std::vector<pollfd>& fds) override {
        char byte;
        if ((fds[0].revents & POLLIN) != 0) {
            EXPECT_EQ(::read(pipe.fds[0], &byte, 1), 1);
        }
    }
};

// The program gives its time away in pairs of idle calls: after one that a host woke, the
// next returns at once, so that the program looks before the machine sleeps again.
TEST(Idle, AnIdleCallAHostWokeIsFollowedByOneThatReturnsAtOnce) {
    for (const bool virtual_clock : {true, false}) {
        SCOPED_TRACE(virtual_clock ? "virtual clock" : "real clock");
        BootTestMachine();
        if (!virtual_clock) pc::UseRealClock();
        DrainingPipe host;
        const int64_t wake = pc::ClockNowUs() + 60'000'000;
        pc::WakeAt(wake);
        ASSERT_EQ(::write(host.pipe.fds[1], "x", 1), 1);
        pc::Idle();  // woken by the descriptor
        pc::Idle();
        EXPECT_LT(pc::ClockNowUs(), wake);
    }
}

TEST(Idle, SleepsUntilAWakeTheProgramAskedForNotATickAtATime) {
    BootTestMachine();
    const int64_t start = pc::ClockNowUs();
    pc::WakeAt(start + 30'000'000);
    pc::WakeAt(start + 10'000'000);
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start + 10'000'000);
    pc::Idle();  // the program looks before it sleeps again
    EXPECT_EQ(pc::ClockNowUs(), start + 10'000'000);
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start + 30'000'000);
    // The tick count is brought up to date when the program reads it.
    pc::InstructionBoundary();
    EXPECT_EQ(pc::PeekDword(pc::bda::kSegment, pc::bda::kTicks), pc::TicksAt(start + 30'000'000));
    pc::Idle();
    // A wake the clock has reached ends the next idle call at once, whether the clock passed it
    // while the program ran or the program asked for a time already past.
    for (const int64_t asked_from_now : {5, -1}) {
        SCOPED_TRACE(asked_from_now);
        pc::WakeAt(pc::ClockNowUs() + asked_from_now);
        pc::AdvanceVirtualClock(10);
        const int64_t ran_to = pc::ClockNowUs();
        pc::Idle();
        pc::Idle();
        EXPECT_EQ(pc::ClockNowUs(), ran_to);
        pc::Idle();  // nothing pending any more: the next tick
        EXPECT_EQ(pc::ClockNowUs(), pc::NextTickUs(ran_to));
    }
}

TEST(Memory, WordsAreLittleEndianAndTheSpaceWrapsAtOneMegabyte) {
    BootTestMachine();
    pc::PokeDword(0x0040, 0x006C, 0x01020304);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x006C), 0x04);
    EXPECT_EQ(pc::PeekWord(0x0040, 0x006E), 0x0102);
    pc::PokeByte(0xFFFF, 0x0010, 0xAB);  // FFFF:0010 is linear 0 on an 8086
    EXPECT_EQ(pc::PeekByte(0, 0), 0xAB);
    EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), 0xFC);  // model byte
}

// What one machine wrote is gone on the next, wherever it was: free conventional memory, the
// top of it, the EMS page frame, the empty space below the ROM.
TEST(Memory, ABootClearsWhatTheMachineBeforeWrote) {
    const pc::FarPtr free_bytes[] = {{0x2000, 0x0000}, {0x8000, 0x1234}, {0x9FFF, 0x000F},
                                     {0xC800, 0x0000}, {0xD000, 0x8000}, {0xEFFF, 0x000F}};
    BootTestMachine();
    for (const pc::FarPtr& at : free_bytes) pc::PokeByte(at.segment, at.offset, 0x5A);
    BootTestMachine();
    for (const pc::FarPtr& at : free_bytes) {
        EXPECT_EQ(pc::PeekByte(at.segment, at.offset), 0) << std::hex << at.segment << ':' << at.offset;
    }
}

TEST(Clock, CalendarRoundTripsAndKnowsTheWeekday) {
    struct Row {
        int y, m, d, dow;
    } rows[] = {{1996, 12, 1, 0}, {2000, 2, 29, 2}, {1980, 1, 1, 2}, {2026, 12, 23, 3}};
    for (const Row& r : rows) {
        pc::DateTime dt = pc::ClockDateTime(At(r.y, r.m, r.d, 13, 45, 30));
        EXPECT_EQ(dt.year, r.y);
        EXPECT_EQ(dt.month, r.m);
        EXPECT_EQ(dt.day, r.d);
        EXPECT_EQ(dt.day_of_week, r.dow) << r.y << "-" << r.m << "-" << r.d;
        EXPECT_EQ(dt.hour, 13);
        EXPECT_EQ(dt.minute, 45);
        EXPECT_EQ(dt.second, 30);
    }
}

TEST(Clock, ParsesTheSettingForm) {
    int64_t us = 0;
    EXPECT_TRUE(pc::ParseClockTime("2026-12-23T23:59:50", &us));
    EXPECT_EQ(us, At(2026, 12, 23, 23, 59, 50));
    EXPECT_TRUE(pc::ParseClockTime("1996-12-01 09:05", &us));
    EXPECT_EQ(us, At(1996, 12, 1, 9, 5, 0));
    for (const char* bad : {"", "2026-12-23", "2026-13-01T00:00", "2026-12-23T24:00",
                            "2026-12-23X10:00", "2026-12-23T10:00:00junk"}) {
        EXPECT_FALSE(pc::ParseClockTime(bad, &us)) << bad;
    }
}

// A day the calendar does not have is refused, not moved on to the next one.
TEST(Clock, RefusesDaysTheMonthDoesNotHave) {
    int64_t us = 0;
    for (const char* impossible : {"2026-02-29T10:00", "2100-02-29T10:00", "2026-04-31T10:00",
                                   "2026-06-31 10:00", "2026-01-32T10:00"}) {
        EXPECT_FALSE(pc::ParseClockTime(impossible, &us)) << impossible;
    }
    const struct {
        const char* text;
        int year, month, day;
    } possible[] = {{"2028-02-29T10:00", 2028, 2, 29},
                    {"2000-02-29T10:00", 2000, 2, 29},
                    {"2026-02-28T10:00", 2026, 2, 28},
                    {"2026-04-30T10:00", 2026, 4, 30},
                    {"2026-12-31T10:00", 2026, 12, 31}};
    for (const auto& p : possible) {
        ASSERT_TRUE(pc::ParseClockTime(p.text, &us)) << p.text;
        EXPECT_EQ(us, At(p.year, p.month, p.day, 10, 0, 0)) << p.text;
    }
}

TEST(Clock, TheSettingRefusesAnImpossibleDateAsOtherBadValues) {
    pc::MachineSettings settings;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pc::ReadSettings({"TAVRIN_CLOCK=2026-02-29T10:00"}, "korvail", &settings));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TAVRIN_CLOCK"), std::string::npos);
    EXPECT_FALSE(settings.virtual_clock);
    EXPECT_TRUE(pc::ReadSettings({"TAVRIN_CLOCK=2028-02-29T10:00"}, "korvail", &settings));
    EXPECT_TRUE(settings.virtual_clock);
    EXPECT_EQ(settings.virtual_start_us, At(2028, 2, 29, 10, 0, 0));
}

TEST(Ticks, CountADayAndRestartAtMidnight) {
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 0, 0, 0)), 0u);
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 0, 0, 10)), 182u);  // 18.2 a second
    EXPECT_EQ(pc::TicksAt(At(2026, 1, 1, 23, 59, 59) + 999999), pc::kTicksPerDay - 1);
    const int64_t t = At(2026, 1, 1, 12, 0, 0);
    const int64_t next = pc::NextTickUs(t);
    EXPECT_EQ(pc::TicksAt(next), pc::TicksAt(t) + 1);
    EXPECT_EQ(pc::TicksAt(next - 1), pc::TicksAt(t));
}

TEST(Ticks, EachTickStartsAtTheFirstMicrosecondThatCountsIt) {
    const int64_t day = At(2026, 1, 1, 0, 0, 0);
    for (uint32_t ticks : {1u, 182u, 786520u, pc::kTicksPerDay - 1}) {
        const int64_t start = pc::TickStartUs(day, ticks);
        EXPECT_EQ(pc::TicksAt(start), ticks);
        EXPECT_EQ(pc::TicksAt(start - 1), ticks - 1);
    }
    EXPECT_EQ(pc::TickStartUs(day, 0), day);
    EXPECT_EQ(pc::TickStartUs(day, pc::kTicksPerDay), At(2026, 1, 2, 0, 0, 0));
}

TEST(Ticks, TheBiosCountFollowsTheVirtualClockAcrossMidnight) {
    BootTestMachine({.clock_us = At(2026, 12, 23, 23, 59, 59)});
    pc::InstructionBoundary();
    const uint32_t before = pc::PeekDword(0x0040, 0x006C);
    EXPECT_GT(before, pc::kTicksPerDay - 20);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x0070), 0);
    pc::AdvanceVirtualClock(2'000'000);
    pc::InstructionBoundary();
    EXPECT_LT(pc::PeekDword(0x0040, 0x006C), 20u);
    EXPECT_EQ(pc::PeekByte(0x0040, 0x0070), 1);
}

// However far the clock is moved on between two boundaries, the second one sees it: the tick
// count follows it, and a timer it reached is called there and not before.
TEST(Ticks, TheNextBoundarySeesTheVirtualClockMoved) {
    BootTestMachine({.clock_us = At(2026, 12, 23, 12, 0, 0)});
    TimedDevice device;
    const int64_t start = pc::ClockNowUs();
    device.timer.ArmAt(start + 3'000'000);
    struct Case {
        int64_t clock_us;
        bool timer_called;
    };
    const Case cases[] = {
        {start + 10, false},            // within the tick
        {start + 2'999'999, false},     // ticks on, just before the deadline
        {start + 3'000'000, true},      // at it
        {start + 3'600'000'000, true},  // an hour on, the timer spent
    };
    for (const Case& c : cases) {
        pc::SetVirtualClock(c.clock_us);
        EXPECT_EQ(pc::InPort(0x2F0), 0xFF);
        EXPECT_EQ(pc::PeekDword(0x0040, 0x006C), pc::TicksAt(c.clock_us));
        EXPECT_EQ(device.called_at.size(), c.timer_called ? 1u : 0u);
    }
    EXPECT_EQ(device.called_at, std::vector<int64_t>{start + 3'000'000});
}

TEST(Idle, OnTheVirtualClockJumpsToTheNextTick) {
    BootTestMachine();
    pc::InstructionBoundary();
    const uint32_t ticks = pc::PeekDword(0x0040, 0x006C);
    pc::Idle();
    EXPECT_EQ(pc::PeekDword(0x0040, 0x006C), ticks + 1);
    const int64_t start = pc::ClockNowUs();
    pc::SleepUntilUs(start + 3'000'000);
    EXPECT_EQ(pc::ClockNowUs(), start + 3'000'000);
}

}  // namespace

namespace {

TEST(Idle, AKeyInTheTypeAheadEndsTheIdleCallButNotAPause) {
    testing_support::BootTestMachine();
    pc::PushKey(0x1E61);
    const int64_t start = pc::ClockNowUs();
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);  // input has arrived: no time passes
    pc::SleepUntilUs(start + 500'000);
    EXPECT_EQ(pc::ClockNowUs(), start + 500'000);
}

TEST(Idle, AfterTakingInputAFewIdleCallsReturnAtOnce) {
    testing_support::BootTestMachine();
    pc::NoteInputTaken();
    const int64_t start = pc::ClockNowUs();
    for (int i = 0; i < 4; ++i) pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);
    pc::Idle();  // then it waits again
    EXPECT_GT(pc::ClockNowUs(), start);
}

TEST(BoundaryTask, RunsOnceAtTheNextBoundaryAndARequestFromItsWorkWaitsForTheOneAfter) {
    BootTestMachine();
    int runs = 0;
    bool again = true;
    pc::BoundaryTask task([&] {
        ++runs;
        if (std::exchange(again, false)) task.Request();
    });
    task.Request();
    task.Request();  // the same request
    EXPECT_EQ(runs, 0);
    pc::InstructionBoundary();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(task.requested());
    pc::InstructionBoundary();
    EXPECT_EQ(runs, 2);
    pc::InstructionBoundary();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(task.requested());
}

TEST(BoundaryTask, OnesWorkMayCancelAnotherAndACancelledOrDestroyedTaskDoesNotRun) {
    BootTestMachine();
    std::vector<int> ran;
    pc::BoundaryTask* other = nullptr;
    pc::BoundaryTask one([&] {
        ran.push_back(1);
        other->Cancel();
    });
    pc::BoundaryTask two([&] {
        ran.push_back(2);
        one.Cancel();
    });
    one.Request();
    two.Request();
    other = &two;
    // Whichever runs first cancels the other.
    pc::InstructionBoundary();
    EXPECT_EQ(ran.size(), 1u);
    {
        pc::BoundaryTask gone([&] { ran.push_back(3); });
        gone.Request();
        one.Request();
        one.Cancel();
    }
    pc::InstructionBoundary();
    EXPECT_EQ(ran.size(), 1u);
}

int deliveries = 0;
int64_t delivered_at_us = -1;

// Takes every byte waiting, as TestHandler does, and notes when and how often it ran.
void CountingHandler(pc::Registers& regs) {
    ++deliveries;
    delivered_at_us = pc::ClockNowUs();
    TestHandler(regs);
}

TEST_F(MachineTest, TheIdleCallDoesTheTasksLeftFirstAndTheProgramLooksAtWhatTheyDid) {
    pc::SetIntVec(0x0B, CountingHandler);
    pc::BoundaryTask task([&] { dev.WritePort(0x310, 7); });
    const int64_t start = pc::ClockNowUs();
    task.Request();
    pc::Idle();
    EXPECT_EQ(handled, std::vector<uint8_t>{7});
    EXPECT_EQ(delivered_at_us, start);
    // A handler ran: neither call of the time slice this one may belong to sleeps before the
    // program looks.
    EXPECT_EQ(pc::ClockNowUs(), start);
    pc::Idle();
    EXPECT_EQ(pc::ClockNowUs(), start);
    pc::Idle();
    EXPECT_GT(pc::ClockNowUs(), start);
}

TEST_F(MachineTest, AStringOutputIsOneInstructionOfWritesInOrder) {
    pc::SetIntVec(0x0B, CountingHandler);
    deliveries = 0;
    const uint8_t bytes[] = {1, 2, 3};
    pc::OutPortString(0x310, bytes, sizeof bytes);
    EXPECT_EQ(handled, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(deliveries, 1);
}

}  // namespace
