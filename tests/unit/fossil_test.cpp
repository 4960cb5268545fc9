#include "platform/dos/fossil.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/boot/com_lines.h"
#include "platform/dos/dos_memory.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/memory.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/vectors.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr uint8_t kXon = 17, kXoff = 19;
// A fresh port's status: AH room and empty; AL bit 3 with CTS, DSR and DCD of a connected caller.
constexpr uint16_t kIdleStatus = 0x60B8;
// A byte just sent waits in the buffer until the line collects it: room, not empty.
constexpr uint16_t kSentStatus = kIdleStatus & ~0x4000;

// The FOSSIL on, with a caller on COM1's line.
class FossilTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MachineOptions options;
        options.fossil = true;
        testing_support::BootTestMachine(options);
        pc::AttachComLine(1, &caller);
    }
    static pc::Registers Call(uint8_t function, uint8_t al = 0, uint16_t port = 0) {
        pc::Registers regs;
        regs.set_ah(function);
        regs.set_al(al);
        regs.dx = port;
        pc::Intr(0x14, regs);
        return regs;
    }
    pc::TestCallerLine caller;
};

TEST_F(FossilTest, AnswersTheFunctionsAsThePublishedInterfaceDefinesThem) {
    struct Row {
        const char* what;
        std::string caller_sends;
        uint8_t function, al;
        uint16_t ax;  // answered
        std::string caller_receives;
    };
    const Row rows[] = {
        {"initialise", "", 0x04, 0, 0x1954, ""},
        {"status, nothing waiting", "", 0x03, 0, kIdleStatus, ""},
        {"status, a byte waiting", "x", 0x03, 0, kIdleStatus | 0x0100, ""},
        {"set 19200 8N1", "", 0x00, 0x03, kIdleStatus, ""},
        {"send with wait", "", 0x01, 'B', kSentStatus, "B"},
        {"send without wait", "", 0x0B, 'C', 0x0001, "C"},
        {"receive with wait", "xy", 0x02, 0, 'x', ""},
        {"peek", "xy", 0x0C, 0, 'x', ""},
        {"peek, nothing waiting", "", 0x0C, 0, 0xFFFF, ""},
    };
    for (const Row& row : rows) {
        SetUp();
        caller.Send(row.caller_sends);
        EXPECT_EQ(Call(row.function, row.al).ax, row.ax) << row.what;
        EXPECT_EQ(caller.TakeTransmitted(), row.caller_receives) << row.what;
    }
}

TEST_F(FossilTest, InitialiseReportsRevisionAndHighestFunctionAndRaisesDtr) {
    Call(0x06, 0);
    ASSERT_FALSE(caller.dtr());
    const pc::Registers regs = Call(0x04);
    EXPECT_EQ(regs.ax, 0x1954);
    EXPECT_EQ(regs.bh(), 5);
    EXPECT_EQ(regs.bl(), 0x1B);
    EXPECT_TRUE(caller.dtr());
    // The signature beside the entry point, where programs look for it.
    const pc::FarPtr entry = pc::GetIntVec(0x14);
    EXPECT_EQ(pc::PeekWord(entry.segment, uint16_t(entry.offset + 6)), 0x1954);
    EXPECT_EQ(pc::PeekByte(entry.segment, uint16_t(entry.offset + 8)), 0x1B);
}

TEST_F(FossilTest, ReceiveTakesInOrderAndPeekLeavesTheByte) {
    caller.Send("ab");
    EXPECT_EQ(Call(0x0C).ax, 'a');
    EXPECT_EQ(Call(0x02).ax, 'a');
    EXPECT_EQ(Call(0x0C).ax, 'b');
    EXPECT_EQ(Call(0x02).ax, 'b');
    EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
}

TEST_F(FossilTest, PurgesThrowAwayOnlyTheirOwnBuffer) {
    Call(0x0F, 0x02);
    caller.SetCts(false);
    Call(0x0B, 'o');
    caller.Send("in");
    Call(0x0A);
    EXPECT_EQ(Call(0x03).ax, 0x20A8);  // output waiting, nothing in, CTS down
    Call(0x09);
    caller.SetCts(true);
    EXPECT_EQ(Call(0x03).ax, kIdleStatus);
    EXPECT_EQ(caller.TakeTransmitted(), "");
}

TEST_F(FossilTest, SetsTheLineFromTheSpeedCodeAndFraming) {
    struct Row {
        uint8_t al;
        uint32_t bps;
        int data_bits;
        char parity;
        int stop_half_bits;
    };
    const Row rows[] = {
        {0x03, 19200, 8, 'N', 2}, {0x23, 38400, 8, 'N', 2}, {0x43, 300, 8, 'N', 2},
        {0xE3, 9600, 8, 'N', 2},  {0xBA, 2400, 7, 'E', 2},  {0x8F, 1200, 8, 'O', 4},
        {0x70, 600, 5, 'N', 2},
    };
    for (const Row& row : rows) {
        Call(0x00, row.al);
        EXPECT_EQ(caller.settings().bps(), row.bps) << int(row.al);
        EXPECT_EQ(caller.settings().data_bits(), row.data_bits) << int(row.al);
        EXPECT_EQ(caller.settings().parity(), row.parity) << int(row.al);
        EXPECT_EQ(caller.settings().stop_half_bits(), row.stop_half_bits) << int(row.al);
    }
}

TEST_F(FossilTest, DtrFollowsFunctionSix) {
    Call(0x06, 0);
    EXPECT_FALSE(caller.dtr());
    Call(0x06, 1);
    EXPECT_TRUE(caller.dtr());
}

TEST_F(FossilTest, InformationBlockGoesToTheCallersBuffer) {
    Call(0x0F, 0x02);
    caller.SetCts(false);
    Call(0x0B, 'a');
    Call(0x0B, 'b');
    caller.Send("xyz");
    Call(0x00, 0xA3);  // 2400 8N1
    const uint16_t segment = pc::DosAllocate(2).segment;
    ASSERT_NE(segment, 0);
    for (uint16_t i = 0; i < 32; ++i) pc::PokeByte(segment, i, 0xFF);
    for (uint16_t i = 100; i < 110; ++i) pc::PokeByte(segment, i, 0xFF);
    pc::Registers regs;
    regs.set_ah(0x1B);
    regs.cx = 21;
    regs.es = segment;
    regs.di = 4;
    pc::Intr(0x14, regs);
    EXPECT_EQ(regs.ax, 19);
    auto word = [&](uint16_t at) { return pc::PeekWord(segment, uint16_t(4 + at)); };
    EXPECT_EQ(word(0), 19);
    EXPECT_EQ(pc::PeekByte(segment, 4 + 2), 5);
    EXPECT_EQ(word(8), pc::kFossilBufferSize);
    EXPECT_EQ(word(10), pc::kFossilBufferSize - 3);
    EXPECT_EQ(word(12), pc::kFossilBufferSize);
    EXPECT_EQ(word(14), pc::kFossilBufferSize - 2);
    EXPECT_EQ(pc::PeekByte(segment, 4 + 16), 80);
    EXPECT_EQ(pc::PeekByte(segment, 4 + 17), 25);
    EXPECT_EQ(pc::PeekByte(segment, 4 + 18), 0xA3);
    EXPECT_EQ(pc::PeekByte(segment, 4 + 19), 0xFF);  // past the block: untouched
    EXPECT_EQ(pc::PeekByte(segment, 3), 0xFF);       // before the buffer: untouched
    // The identification, through the far pointer.
    const uint16_t id_offset = word(4), id_segment = word(6);
    std::string id;
    for (uint16_t i = 0; char c = char(pc::PeekByte(id_segment, uint16_t(id_offset + i))); ++i) {
        id += c;
    }
    EXPECT_NE(id.find("FOSSIL"), std::string::npos) << id;
    // A short buffer gets only what fits.
    regs.set_ah(0x1B);
    regs.cx = 4;
    regs.di = 100;
    pc::Intr(0x14, regs);
    EXPECT_EQ(regs.ax, 4);
    EXPECT_EQ(pc::PeekByte(segment, 104), 0xFF);
}

TEST_F(FossilTest, TheSpeedByteStartsAtTheFastestCodeNotAboveThePortsSpeed) {
    // COM1 was left at 115200: the byte names 38400, 8N1.
    const uint16_t segment = pc::DosAllocate(2).segment;
    pc::Registers regs;
    regs.set_ah(0x1B);
    regs.cx = 19;
    regs.es = segment;
    pc::Intr(0x14, regs);
    EXPECT_EQ(pc::PeekByte(segment, 18), 0x23);
}

TEST_F(FossilTest, CtsRtsHoldsTheSenderAndHoldsOffTheCaller) {
    Call(0x0F, 0xF2);  // high nibble all ones, as programs are told to set it
    caller.SetCts(false);
    EXPECT_EQ(Call(0x0B, 'a').ax, 1);
    EXPECT_EQ(caller.TakeTransmitted(), "");
    EXPECT_EQ(Call(0x03).ah() & 0x40, 0);  // output not empty
    caller.SetCts(true);
    EXPECT_EQ(caller.TakeTransmitted(), "a");
    // The caller is held off at three quarters full and let go below a quarter.
    caller.Send(std::string(pc::kFossilBufferSize, 'r'));
    EXPECT_FALSE(caller.rts());
    EXPECT_GT(caller.received_waiting(), 0u);  // left on the line, not lost
    for (int i = 0; i < pc::kFossilBufferSize / 2 + 1; ++i) Call(0x02);
    EXPECT_TRUE(caller.rts());
}

TEST_F(FossilTest, XonXoffBothWays) {
    Call(0x0F, 0x09);
    caller.SendChar({kXoff, 0});
    Call(0x0B, 'a');
    EXPECT_EQ(caller.TakeTransmitted(), "");
    caller.SendChar({kXon, 0});
    EXPECT_EQ(caller.TakeTransmitted(), "a");
    EXPECT_EQ(Call(0x0C).ax, 0xFFFF);  // the flow characters are not data
    caller.Send(std::string(pc::kFossilBufferSize / 4 * 3, 'r'));
    EXPECT_EQ(caller.TakeTransmitted(), std::string(1, char(kXoff)));
    for (int i = 0; i < pc::kFossilBufferSize / 2 + 1; ++i) Call(0x02);
    EXPECT_EQ(caller.TakeTransmitted(), std::string(1, char(kXon)));
    // Without flow control they are data.
    Call(0x0F, 0x00);
    Call(0x0A);
    caller.SendChar({kXoff, 0});
    EXPECT_EQ(Call(0x02).ax, kXoff);
}

// Bytes go to the line in the order sent, whether they went at once or waited for flow
// control: a caller whose side holds five bytes drops CTS with the fifth (during the byte's
// transmission), and sends XOFF and XON of its own.
TEST_F(FossilTest, BytesReachTheLineInTheOrderSentAcrossEveryHold) {
    Call(0x0F, 0x03);  // CTS/RTS, and obey XON/XOFF
    caller.SetSendCapacity(5);
    auto send = [](std::string_view text) {
        for (char c : text) ASSERT_EQ(Call(0x0B, static_cast<uint8_t>(c)).ax, 1);
    };
    send("abcdefgh");
    EXPECT_EQ(Call(0x03).ah() & 0x40, 0);  // "fgh" waits
    EXPECT_EQ(caller.TakeTransmitted(), "abcde");
    send("ij");  // behind "fgh", which went when CTS came back; "ij" fill the caller's side
    EXPECT_EQ(caller.TakeTransmitted(), "fghij");
    EXPECT_EQ(Call(0x03).ah() & 0x40, 0x40);
    caller.SendChar({kXoff, 0});
    send("kl");
    EXPECT_EQ(caller.TakeTransmitted(), "");
    caller.SendChar({kXon, 0});
    send("mnopqrs");
    EXPECT_EQ(caller.TakeTransmitted(), "klmno");
    EXPECT_EQ(caller.TakeTransmitted(), "pqrs");
    EXPECT_EQ(Call(0x03).ah() & 0x40, 0x40);
}

TEST_F(FossilTest, SendWithoutWaitRefusesWhenFullAndSendWithWaitEndsWithTheCarrier) {
    Call(0x0F, 0x02);
    caller.SetCts(false);
    for (int i = 0; i < pc::kFossilBufferSize; ++i) ASSERT_EQ(Call(0x0B, 'f').ax, 1);
    EXPECT_EQ(Call(0x0B, 'g').ax, 0);
    EXPECT_EQ(Call(0x03).ah() & 0x20, 0);  // no room
    caller.SetCarrier(false);
    const pc::Registers regs = Call(0x01, 'h');
    EXPECT_EQ(regs.ah() & 0x80, 0x80);
    EXPECT_EQ(regs.al() & 0x80, 0);  // no carrier
}

// The waits give time away: the virtual clock moves on to what the caller does meanwhile.
TEST_F(FossilTest, ReceiveWithWaitSleepsUntilAByteOrTheCarrierGoes) {
    const int64_t start = pc::ClockNowUs();
    pc::DeviceTimer later([this] { caller.Send("z"); });
    later.ArmAt(start + 500000);
    EXPECT_EQ(Call(0x02).ax, 'z');
    EXPECT_GE(pc::ClockNowUs(), start + 500000);
    pc::DeviceTimer hang_up([this] { caller.SetCarrier(false); });
    hang_up.ArmAt(pc::ClockNowUs() + 2000000);
    EXPECT_EQ(Call(0x02).ax, 0xFFFF);
}

TEST_F(FossilTest, SendWithWaitSleepsUntilThereIsRoom) {
    Call(0x0F, 0x02);
    caller.SetCts(false);
    for (int i = 0; i < pc::kFossilBufferSize; ++i) Call(0x0B, 'f');
    pc::DeviceTimer later([this] { caller.SetCts(true); });
    later.ArmAt(pc::ClockNowUs() + 100000);
    EXPECT_EQ(Call(0x01, 'h').ax, kSentStatus);
    EXPECT_EQ(caller.TakeTransmitted(), std::string(pc::kFossilBufferSize, 'f') + "h");
    EXPECT_EQ(Call(0x03).ax, kIdleStatus);
}

// The buffer drains as a chip's transmitter interrupts would: a byte sent waits until the
// line collects its output, and the status shows it waiting until then.
TEST_F(FossilTest, SentBytesWaitInTheBufferUntilTheLineCollectsThem) {
    for (char c : std::string("abc"))
        EXPECT_EQ(Call(0x01, static_cast<uint8_t>(c)).ax, kSentStatus);
    EXPECT_EQ(Call(0x03).ax, kSentStatus);
    EXPECT_EQ(caller.transmitted_waiting(), 0u);
    EXPECT_EQ(caller.TakeTransmitted(), "abc");
    EXPECT_EQ(Call(0x03).ax, kIdleStatus);
    // A full buffer goes at once.
    for (int i = 0; i < pc::kFossilBufferSize; ++i) Call(0x0B, 'f');
    EXPECT_EQ(caller.transmitted_waiting(), std::size_t{pc::kFossilBufferSize});
}

// Every call but the status and the sends acts on the line as the bytes sent before it left
// it: a purge of the output throws away only what flow control holds.
TEST_F(FossilTest, EveryOtherCallFindsTheBytesSentBeforeItOnTheLine) {
    struct Row {
        const char* what;
        uint8_t function, al;
    };
    const Row rows[] = {
        {"set the line", 0x00, 0x03},
        {"receive", 0x02, 0},
        {"initialise", 0x04, 0},
        {"DTR down", 0x06, 0},
        {"purge output", 0x09, 0},
        {"purge input", 0x0A, 0},
        {"peek", 0x0C, 0},
        {"flow control", 0x0F, 0},
        {"information", 0x1B, 0},
    };
    for (const Row& row : rows) {
        SetUp();
        caller.Send("k");  // so that the receive has a byte to end with
        for (char c : std::string("sent")) Call(0x01, static_cast<uint8_t>(c));
        Call(row.function, row.al);
        EXPECT_EQ(caller.transmitted_waiting(), 4u) << row.what;
        EXPECT_EQ(caller.TakeTransmitted(), "sent") << row.what;
    }
}

// Bytes sent before the caller's XOFF, or before CTS dropped, were on their way before it:
// they go; the next one is held.
TEST_F(FossilTest, AHoldToldOfWhileBytesWaitHoldsTheNextByte) {
    struct Row {
        const char* what;
        uint8_t flow;
        void (*hold)(pc::TestCallerLine&);
        void (*release)(pc::TestCallerLine&);
    };
    const Row rows[] = {
        {"XOFF", 0x01,
         [](pc::TestCallerLine& c) {
             c.SendChar({kXoff, 0});
         },
         [](pc::TestCallerLine& c) {
             c.SendChar({kXon, 0});
         }},
        {"CTS", 0x02, [](pc::TestCallerLine& c) { c.SetCts(false); },
         [](pc::TestCallerLine& c) { c.SetCts(true); }},
    };
    for (const Row& row : rows) {
        SetUp();
        Call(0x0F, row.flow);
        Call(0x01, 'a');
        Call(0x01, 'b');
        row.hold(caller);
        Call(0x01, 'c');
        EXPECT_EQ(caller.TakeTransmitted(), "ab") << row.what;
        EXPECT_EQ(Call(0x03).ah() & 0x40, 0) << row.what;  // "c" waits
        row.release(caller);
        EXPECT_EQ(caller.TakeTransmitted(), "c") << row.what;
    }
}

// A caller that counts what the driver asks of its line.
class QuestionedLine : public pc::TestCallerLine {
public:
    bool Receive(pc::LineChar* received) override {
        ++questions;
        return TestCallerLine::Receive(received);
    }
    uint8_t ModemInputs() override {
        ++questions;
        return TestCallerLine::ModemInputs();
    }
    int questions = 0;
};

TEST_F(FossilTest, MovingBytesAsksTheLineOnlyAfterItToldOfAChange) {
    QuestionedLine line;
    pc::AttachComLine(2, &line);
    Call(0x0F, 0x02, 1);  // with CTS/RTS, every byte sent depends on CTS
    line.questions = 0;
    // A port layer's way: the status, then the byte.
    const std::string sent = "status, then the byte";
    for (char c : sent) {
        EXPECT_EQ(Call(0x03, 0, 1).al() & 0xB0, 0xB0);  // CTS, DSR and DCD as last told
        Call(0x01, static_cast<uint8_t>(c), 1);
    }
    EXPECT_EQ(line.TakeTransmitted(), sent);
    EXPECT_EQ(line.questions, 0);
    // Told of input and of a change of its modem inputs, the driver looks again.
    line.Send("in");
    EXPECT_EQ(Call(0x02, 0, 1).al(), 'i');
    EXPECT_EQ(Call(0x02, 0, 1).al(), 'n');
    line.SetCarrier(false);
    EXPECT_EQ(Call(0x03, 0, 1).al() & 0x80, 0);
    EXPECT_EQ(Call(0x02, 0, 1).ax, 0xFFFF);  // no byte, and no carrier to wait for one
    EXPECT_GT(line.questions, 0);
}

TEST_F(FossilTest, TakesOnlyTheComPortsGivenALine) {
    EXPECT_EQ(pc::BoardComPort(1), nullptr);
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kComBase), 0);
    EXPECT_NE(pc::BoardComPort(2), nullptr);
    EXPECT_EQ(pc::InPort(0x3F8 + 5), 0xFF);  // nothing on COM1's ports
    // A port it does not serve leaves the registers alone.
    pc::Registers regs = Call(0x04, 0, 1);
    EXPECT_EQ(regs.ax, 0x0400);
    regs = Call(0x03, 0, 4);
    EXPECT_EQ(regs.ax, 0x0300);
}

TEST_F(FossilTest, APortWhoseLineIsGoneAnswersNothing) {
    {
        pc::TestCallerLine short_lived;
        pc::AttachComLine(2, &short_lived);
        EXPECT_EQ(Call(0x04, 0, 1).ax, 0x1954);
    }
    EXPECT_EQ(Call(0x04, 0, 1).ax, 0x0400);
}

TEST(FossilOffTest, WithoutTheSettingThereIsNoFossilAndTheChipKeepsItsLine) {
    testing_support::BootTestMachine();
    pc::TestCallerLine caller;
    pc::AttachComLine(1, &caller);
    EXPECT_FALSE(pc::FossilInstalled());
    ASSERT_NE(pc::BoardComPort(1), nullptr);
    pc::Registers regs;
    regs.set_ah(0x04);
    pc::Intr(0x14, regs);
    EXPECT_EQ(regs.ax, 0x0400);
}

TEST(FossilSettingTest, ReadsOnAndOff) {
    pc::MachineSettings settings;
    ASSERT_TRUE(pc::ReadSettings({"TAVRIN_FOSSIL=on"}, "korvail", &settings));
    EXPECT_TRUE(settings.fossil);
    ASSERT_TRUE(pc::ReadSettings({"TAVRIN_FOSSIL=OFF"}, "korvail", &settings));
    EXPECT_FALSE(settings.fossil);
    EXPECT_FALSE(pc::ReadSettings({"TAVRIN_FOSSIL=yes"}, "korvail", &settings));
}

}  // namespace
