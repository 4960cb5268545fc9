#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/edge_controller.h"
#include "tests/support/machine_fixture.h"

namespace {

uint16_t Head() { return pc::PeekWord(0x40, 0x1A); }
uint16_t Tail() { return pc::PeekWord(0x40, 0x1C); }
uint8_t Flags() { return pc::PeekByte(0x40, 0x17); }

pc::Registers Keyboard(uint16_t ax, uint16_t cx = 0) {
    pc::Registers regs;
    regs.ax = ax;
    regs.cx = cx;
    pc::Intr(0x16, regs);
    return regs;
}

// Reads a key that must be waiting: a faulty ring fails the test instead of blocking it.
int Key() {
    if (!pc::LocalKeyWaiting()) {
        ADD_FAILURE() << "no key waiting";
        return -1;
    }
    return static_cast<uint8_t>(pc::ReadLocalKey());
}

class KeyboardTest : public testing_support::MachineTest {};

TEST_F(KeyboardTest, KeysAreKeptInBiosForm) {
    EXPECT_EQ(pc::PeekWord(0x40, 0x80), 0x1E);
    EXPECT_EQ(pc::PeekWord(0x40, 0x82), 0x3E);
    EXPECT_EQ(Head(), 0x1E);
    EXPECT_EQ(Tail(), 0x1E);
    EXPECT_FALSE(pc::LocalKeyWaiting());
    ASSERT_TRUE(pc::PushKey(0x1E61));
    EXPECT_EQ(pc::PeekWord(0x40, 0x1E), 0x1E61);
    EXPECT_EQ(Head(), 0x1E);
    EXPECT_EQ(Tail(), 0x20);
    EXPECT_TRUE(pc::LocalKeyWaiting());
    EXPECT_EQ(pc::ReadLocalKey(), 'a');
    EXPECT_EQ(Head(), 0x20);
    EXPECT_FALSE(pc::LocalKeyWaiting());
}

TEST_F(KeyboardTest, RingWrapsAround) {
    uint16_t next = 0x1000;
    uint16_t expected = 0x1000;
    // Uneven batches walk head and tail around the 16 slots several times.
    for (int round = 0; round < 12; ++round) {
        const int batch = 1 + round % 5 * 3;  // 1, 4, 7, 10, 13 keys
        for (int i = 0; i < batch; ++i) ASSERT_TRUE(pc::PushKey(next++));
        for (int i = 0; i < batch; ++i) {
            ASSERT_TRUE(pc::LocalKeyWaiting());
            pc::Registers r = Keyboard(0x1000);
            ASSERT_EQ(r.ax, expected++) << "round " << round;
            ASSERT_GE(Head(), 0x1E);
            ASSERT_LE(Head(), 0x3C);
            ASSERT_GE(Tail(), 0x1E);
            ASSERT_LE(Tail(), 0x3C);
        }
    }
    EXPECT_EQ(Head(), Tail());
    EXPECT_FALSE(pc::LocalKeyWaiting());
}

TEST_F(KeyboardTest, FullBufferHoldsFifteenKeys) {
    ASSERT_TRUE(pc::PushKey(0x0231));
    EXPECT_EQ(Key(), '1');  // start away from the buffer's first slot
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc::PushKey(uint16_t(0x1E41 + i))) << i;
    EXPECT_FALSE(pc::PushKey(0x2C5A));
    EXPECT_EQ(Keyboard(0x0500, 0x2C5A).al(), 1);  // the BIOS's store call sees it full too
    for (int i = 0; i < 15; ++i) EXPECT_EQ(Key(), 'A' + i);
    EXPECT_FALSE(pc::LocalKeyWaiting());
    EXPECT_TRUE(pc::PushKey(0x2C5A));
    EXPECT_EQ(Key(), 'Z');
}

TEST_F(KeyboardTest, CopyingTheTailIntoTheHeadEmptiesTheTypeAhead) {
    for (uint16_t key : {0x1E61, 0x3062, 0x2E63}) ASSERT_TRUE(pc::PushKey(key));
    {
        pc::InterruptsOff off;
        pc::PokeWord(0x40, 0x1A, pc::PeekWord(0x40, 0x1C));
    }
    EXPECT_FALSE(pc::LocalKeyWaiting());
    ASSERT_TRUE(pc::PushKey(0x2064));
    EXPECT_EQ(pc::ReadLocalKey(), 'd');
}

TEST_F(KeyboardTest, ExtendedKeysGiveZeroThenTheScanCode) {
    struct Case {
        uint16_t key;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0x4800, {0, 0x48}},  // Up
        {0x3B00, {0, 0x3B}},  // F1
        {0x48E0, {0, 0x48}},  // grey Up of the enhanced keyboard
        {0x9700, {0, 0x97}},  // Alt-Home
        {0x1C0D, {13}},      {0x011B, {27}},
        {0x00E0, {0xE0}},  // alpha typed on the keypad is a character
        {0x0000, {0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pc::PushKey(c.key));
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            EXPECT_TRUE(pc::LocalKeyWaiting()) << std::hex << c.key << " byte " << i;
            EXPECT_EQ(Key(), c.bytes[i]) << std::hex << c.key << " byte " << i;
        }
        EXPECT_FALSE(pc::LocalKeyWaiting()) << std::hex << c.key;
    }
}

TEST_F(KeyboardTest, EnhancedFunctionsKeepTheGreyKeysApart) {
    ASSERT_TRUE(pc::PushKey(0x48E0));
    pc::Registers r = Keyboard(0x0100);
    EXPECT_EQ(r.flags & pc::Registers::kZero, 0);
    EXPECT_EQ(r.ax, 0x4800);
    r = Keyboard(0x1100);
    EXPECT_EQ(r.ax, 0x48E0);
    EXPECT_EQ(Keyboard(0x1000).ax, 0x48E0);
    r = Keyboard(0x0100);
    EXPECT_NE(r.flags & pc::Registers::kZero, 0);
    r = Keyboard(0x1100);
    EXPECT_NE(r.flags & pc::Registers::kZero, 0);
    ASSERT_TRUE(pc::PushKey(0x48E0));
    EXPECT_EQ(Keyboard(0x0000).ax, 0x4800);
}

TEST_F(KeyboardTest, ShiftFlagsOfAKeyShowWhenItIsRead) {
    pc::PokeByte(0x40, 0x17, 0x20);          // Num Lock on
    ASSERT_TRUE(pc::PushKey(0x4800, 0x02));  // left Shift + Up
    ASSERT_TRUE(pc::PushKey(0x1E61, 0x00));
    ASSERT_TRUE(pc::PushKey(0x1E01, 0xF4));  // Ctrl-A: only bits 0-3 are the key's
    EXPECT_EQ(Flags(), 0x20);                // neither storing nor peeking shows them
    EXPECT_TRUE(pc::LocalKeyWaiting());
    EXPECT_EQ(Flags(), 0x20);
    EXPECT_EQ(Key(), 0);
    EXPECT_EQ(Flags(), 0x22);
    EXPECT_EQ(Keyboard(0x0200).al(), 0x22);
    EXPECT_EQ(Key(), 0x48);
    EXPECT_EQ(Flags(), 0x22);  // the scan code half is no new key
    EXPECT_EQ(Key(), 'a');
    EXPECT_EQ(Flags(), 0x20);
    EXPECT_EQ(Key(), 0x01);
    EXPECT_EQ(Flags(), 0x24);
}

TEST_F(KeyboardTest, KeysStoredOtherwiseCarryNoFlags) {
    ASSERT_TRUE(pc::PushKey(0x2C7A, 0x03));
    EXPECT_EQ(Key(), 'z');
    EXPECT_EQ(Flags(), 0x03);
    // A program puts a key of its own into the slot the Shift key was recorded for.
    pc::PokeWord(0x40, 0x1E, 0x1E61);
    pc::PokeWord(0x40, 0x1A, 0x1E);
    pc::PokeWord(0x40, 0x1C, 0x20);
    EXPECT_EQ(Key(), 'a');
    EXPECT_EQ(Flags(), 0x00);
    EXPECT_EQ(Keyboard(0x0500, 0x3062).al(), 0);
    EXPECT_EQ(Key(), 'b');
    EXPECT_EQ(Flags(), 0x00);
}

// The Shift state recorded for a key left in the ring belongs to that machine: the next one's
// program, storing the same key in the same slot, reads it with no flags.
TEST_F(KeyboardTest, AKeysRecordGoesWithItsMachine) {
    ASSERT_TRUE(pc::PushKey(0x2C7A, 0x03));
    testing_support::BootTestMachine();
    pc::PokeWord(0x40, 0x1E, 0x2C7A);
    pc::PokeWord(0x40, 0x1C, 0x20);
    EXPECT_EQ(Key(), 'z');
    EXPECT_EQ(Flags(), 0x00);
}

TEST_F(KeyboardTest, RingBoundsComeFromTheDataArea) {
    pc::PokeWord(0x40, 0x82, 0x26);  // four slots: three keys
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pc::PushKey(uint16_t(0x0231 + i)));
    EXPECT_FALSE(pc::PushKey(0x0534));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Key(), '1' + i);
    EXPECT_EQ(Head(), 0x24);
    ASSERT_TRUE(pc::PushKey(0x0635));
    ASSERT_TRUE(pc::PushKey(0x0736));
    EXPECT_EQ(Tail(), 0x20);  // wrapped at the moved limit
    EXPECT_EQ(Key(), '5');
    EXPECT_EQ(Key(), '6');
    // Bounds that make no ring fall back to the standard buffer.
    pc::PokeWord(0x40, 0x80, 0x40);
    pc::PokeWord(0x40, 0x82, 0x20);
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc::PushKey(0x1E61)) << i;
    EXPECT_FALSE(pc::PushKey(0x1E61));
}

// A keyboard for the tests: at a clock time it raises IRQ 1 (vector 09h), whose handler runs
// an action, as when a key is struck during a wait.
struct TimedKeyboard {
    pc::IrqSource irq;
    bool fired = false;
    pc::DeviceTimer strike{[this] {
        fired = true;
        irq.Drive(true);
        irq.Drive(false);
    }};
    TimedKeyboard() { irq.Connect(1); }
};
void (*keyboard_action)() = nullptr;
void KeyboardIrq(pc::Registers&) { keyboard_action(); }

// A wait that misses its interrupt would never end: long after the interrupt was due, this
// host device stores a key of its own, so the test fails instead.
struct Rescue : pc::HostDevice {
    int fds[2] = {-1, -1};
    int64_t after_us = 0;
    bool stored = false;
    Rescue() {
        if (::pipe(fds) == 0) (void)!::write(fds[1], "x", 1);
    }
    ~Rescue() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void AddPollFds(std::vector<pollfd>& poll_fds) override {
        if (!stored && pc::ClockNowUs() >= after_us) poll_fds.push_back({fds[0], POLLIN, 0});
    }
    void Pump(const std::vector<pollfd>&) override {
        stored = true;
        pc::PushKey(0x0000);
    }
};

class KeyboardWaitTest : public KeyboardTest {
protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        start_us = pc::ClockNowUs();
        keyboard.strike.ArmAt(start_us + 2000000);
        pc::SetInterruptController(&controller);
        pc::SetIntVec(0x09, KeyboardIrq);
        rescue.after_us = start_us + 60000000;
        pc::AttachHost(&rescue);
    }
    void TearDown() override {
        pc::SetInterruptController(nullptr);
        pc::DetachHost(&rescue);
        EXPECT_FALSE(rescue.stored) << "the wait missed its interrupt";
    }
    testing_support::EdgeController controller;
    TimedKeyboard keyboard;
    Rescue rescue;
    int64_t start_us = 0;
};

TEST_F(KeyboardWaitTest, ReadWaitsOnTheClockForAKey) {
    keyboard_action = [] { pc::PushKey(0x1F73); };
    EXPECT_EQ(pc::ReadLocalKey(), 's');
    EXPECT_TRUE(keyboard.fired);
    EXPECT_EQ(pc::ClockNowUs(), start_us + 2000000);  // woken by the strike itself
}

TEST_F(KeyboardWaitTest, CtrlBreakEndsAWaitingRead) {
    keyboard_action = [] { pc::RaiseCtrlBreak(); };
    try {
        pc::ReadLocalKey();
        ADD_FAILURE() << "no halt";
    } catch (const pc::HaltUnwind& halt) {
        EXPECT_EQ(halt.code, 255);
    }
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 3), "^C ");
    EXPECT_EQ(Head(), Tail());
}

TEST_F(KeyboardTest, CtrlBreakIsStoredAsTheBiosDoes) {
    ASSERT_TRUE(pc::PushKey(0x1E61));
    ASSERT_TRUE(pc::PushKey(0x3062));
    pc::RaiseCtrlBreak();
    EXPECT_TRUE(pc::CtrlBreakPending());
    EXPECT_EQ(pc::PeekByte(0x40, 0x71) & 0x80, 0x80);
    // Type-ahead gone, one 0000h key in its place.
    pc::Registers r = Keyboard(0x0100);
    EXPECT_EQ(r.flags & pc::Registers::kZero, 0);
    EXPECT_EQ(r.ax, 0x0000);
    EXPECT_EQ(Head(), 0x22);
    EXPECT_EQ(Tail(), 0x24);
}

TEST(KeyboardCtrlBreak, NoticedAtTheNextConsoleReadOrWrite) {
    const std::pair<const char*, std::function<void()>> services[] = {
        {"WriteLocal", [] { pc::WriteLocal("x"); }},
        {"WriteStdOut", [] { pc::WriteStdOut("x"); }},
        {"WriteStdOutLine", [] { pc::WriteStdOutLine("x"); }},
        {"ReadLocalKey", [] { pc::ReadLocalKey(); }},
        {"LocalKeyWaiting", [] { pc::LocalKeyWaiting(); }},
    };
    for (const auto& [name, service] : services) {
        SCOPED_TRACE(name);
        testing_support::BootTestMachine();
        pc::MoveLocalCursor(5, 3);
        pc::Console.LocalAttribute = 0x1E;
        pc::RaiseCtrlBreak();
        ASSERT_TRUE(pc::PushKey(0x1E61));  // typed after the break, before it is noticed
        // Services that neither read keys nor write text leave it for later.
        pc::MoveLocalCursor(5, 3);
        pc::SetLocalForeground(14);
        EXPECT_TRUE(pc::CtrlBreakPending());
        try {
            service();
            ADD_FAILURE() << "no halt";
        } catch (const pc::HaltUnwind& halt) {
            EXPECT_EQ(halt.code, 255);
            EXPECT_EQ(pc::RunTime.ExitCode, 255);
        }
        EXPECT_EQ(pc::ScreenLine(2).substr(4, 3), "^C ");
        EXPECT_EQ(pc::ScreenCell(4, 2).attr, 0x1E);
        EXPECT_EQ(pc::LocalColumn(), 1);
        EXPECT_EQ(pc::LocalRow(), 4);
        EXPECT_EQ(Head(), Tail());
        EXPECT_FALSE(pc::CtrlBreakPending());
        // Noticed once: the exit procedures may go on using the console.
        pc::WriteLocal("bye");
        EXPECT_FALSE(pc::LocalKeyWaiting());
        EXPECT_EQ(pc::ScreenLine(3).substr(0, 3), "bye");
    }
}

}  // namespace
