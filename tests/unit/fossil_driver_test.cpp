#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/ports.h"
#include "comm/serial_heap.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "kit/units.h"
#include "platform/boot/com_lines.h"
#include "platform/dos/fossil.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/memory.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/vectors.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

// One INT 14h call as the driver made it.
struct FossilCall {
    uint8_t ah, al;
    uint16_t dx;
    friend bool operator==(const FossilCall&, const FossilCall&) = default;
};
std::vector<FossilCall> calls;
pc::FarPtr resident;

// Sits in front of the resident FOSSIL and writes down each call.
void Spy(pc::Registers& regs) {
    calls.push_back({regs.ah(), regs.al(), regs.dx});
    pc::CallVector(resident, regs);
}

// The functions called, for calls whose AL the driver leaves as the block held it.
std::vector<uint8_t> Functions() {
    std::vector<uint8_t> functions;
    for (const FossilCall& call : calls) functions.push_back(call.ah);
    return functions;
}

void PrintTo(const FossilCall& call, std::ostream* os) {
    *os << "AH=" << int(call.ah) << " AL=" << int(call.al) << " DX=" << call.dx;
}

// The FOSSIL on with a caller on COM1, the serial units started, the driver installed.
class FossilDriverTest : public ::testing::Test {
protected:
    void SetUp() override { Boot(true); }
    void Boot(bool fossil) {
        testing_support::MachineOptions options;
        options.fossil = fossil;
        testing_support::BootTestMachine(options);
        pc::AttachComLine(1, &caller);
        InitSerialHeap();
        InitPortLayer();
        InitFossilDriver();
        InitTimers();
        resident = pc::GetIntVec(0x14);
        pc::SetIntVec(0x14, Spy);
        calls.clear();
    }
    void TearDown() override { PortOps.ClosePort(port); }
    void Open() {
        PortOps.OpenPortAsFound(port, 0, 2048, 2048);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(PortStatus, 0);
        calls.clear();
    }
    // Fills the FOSSIL's transmit buffer with n bytes the caller does not take.
    void HoldOutput(int n) {
        caller.SetCts(false);
        PortOps.SetHardwareFlow(port, true, 0, 0, 0x0A);
        for (int i = 0; i < n; ++i) {
            pc::Registers regs;
            regs.ax = 0x0B00 | 'o';
            pc::CallVector(resident, regs);
        }
        calls.clear();
    }
    pc::TestCallerLine caller;
    PortRecord* port = nullptr;
};

TEST_F(FossilDriverTest, WithoutAFossilTheOpenFailsWith2950) {
    Boot(false);
    PortRecord sentinel;
    port = &sentinel;
    PortOps.OpenPortAsFound(port, 0, 2048, 2048);
    EXPECT_EQ(PortStatus, 2950);
    EXPECT_EQ(port, nullptr);
    port = &sentinel;
    PortOps.OpenPort(port, 0, 19200, 0, 8, 1, 2048, 2048, kFossilDefaultOptions);
    EXPECT_EQ(PortStatus, 2950);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(SerialHeap.InUse, 0);
}

TEST_F(FossilDriverTest, OpenSetsTheRecordUpAndReadsTheLineFromTheDriver) {
    Open();
    EXPECT_EQ(OpenPorts[kFirstFossilPlace], port);
    EXPECT_EQ(port->Place, kFirstFossilPlace);
    EXPECT_EQ(port->ComIndex, 0);
    EXPECT_EQ(port->Options, 0xA077);
    EXPECT_EQ(port->InSize, 65535);
    EXPECT_EQ(port->OutSize, 65535);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(port->InBuffer, nullptr);
    EXPECT_FALSE(port->TxBuffered);
    EXPECT_FALSE(port->CanPeek);
    EXPECT_TRUE(port->TxIdle);
    EXPECT_EQ(port->ModemControl, 0);
    EXPECT_EQ(port->XonChar, 17);
    EXPECT_EQ(port->XoffChar, 19);
    EXPECT_EQ(port->Baud, 38400);  // COM1 left at 115200: the fastest the driver can name
    EXPECT_EQ(port->Parity, 0);
    EXPECT_EQ(port->DataBits, 8);
    EXPECT_EQ(port->StopBits, 1);
    // A second port takes the next place.
    PortRecord* second = nullptr;
    PortOps.OpenPortAsFound(second, 0, 0, 0);
    EXPECT_EQ(second->Place, kFirstFossilPlace + 1);
    PortOps.ClosePort(second);
}

TEST_F(FossilDriverTest, OpenFailuresLeaveNothingTaken) {
    SetSerialHeapBudget(0);
    PortOps.OpenPortAsFound(port, 0, 0, 0);
    EXPECT_EQ(PortStatus, 8);
    EXPECT_EQ(port, nullptr);
    SetSerialHeapBudget(-1);
    PortRecord dummy;
    for (int place = kFirstFossilPlace; place <= kOpenPortPlaces; ++place)
        OpenPorts[place] = &dummy;
    PortOps.OpenPortAsFound(port, 0, 0, 0);
    EXPECT_EQ(PortStatus, 2900);
    EXPECT_EQ(port, nullptr);
    for (int place = kFirstFossilPlace; place <= kOpenPortPlaces; ++place)
        OpenPorts[place] = nullptr;
    EXPECT_EQ(SerialHeap.InUse, 0);
    // A refused speed frees the record and its place.
    PortOps.OpenPort(port, 0, 57600, 0, 8, 1, 0, 0, kFossilDefaultOptions);
    EXPECT_EQ(PortStatus, 8903);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(OpenPorts[kFirstFossilPlace], nullptr);
    EXPECT_EQ(SerialHeap.InUse, 0);
}

TEST_F(FossilDriverTest, OpenPortTakesTheCallersOptionsAndSetsTheLine) {
    PortOps.OpenPort(port, 0, 2400, 2, 7, 1, 0, 0, 0x0077 | kOptSecondController);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Options, 0x0077);  // the driver's own bit stays as the open left it
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(caller.settings().bps(), 2400u);
    EXPECT_EQ(caller.settings().parity(), 'E');
}

TEST_F(FossilDriverTest, SetLineCodesSpeedAndFramingIntoAl) {
    Open();
    struct Row {
        int32_t baud;
        uint8_t parity, data_bits, stop_bits;
        uint16_t status;
        int al;  // -1: no call
    };
    const Row rows[] = {
        {19200, 0, 8, 1, 0, 0x03},   {38400, 0, 8, 1, 0, 0x23},
        {300, 0, 8, 1, 0, 0x43},     {600, 0, 8, 1, 0, 0x63},
        {1200, 0, 8, 1, 0, 0x83},    {2400, 1, 8, 1, 0, 0xAB},
        {4800, 2, 7, 2, 0, 0xDE},    {9600, 0, 5, 1, 0, 0xE0},
        {0, 0, 8, 1, 0, 0xE3},  // the stored 9600
        {57600, 0, 8, 1, 8903, -1},  {115200, 0, 8, 1, 8903, -1},
        {19210, 0, 8, 1, 8903, -1},  // only the speeds themselves
        {19200, 3, 8, 1, 8907, -1},  {19200, 0, 9, 1, 18904, -1},
        {19200, 0, 4, 1, 18904, -1}, {19200, 0, 8, 3, 18904, -1},
    };
    for (const Row& row : rows) {
        calls.clear();
        PortOps.SetLine(port, row.baud, row.parity, row.data_bits, row.stop_bits);
        EXPECT_EQ(PortStatus, row.status) << row.baud;
        if (row.al < 0) {
            EXPECT_TRUE(calls.empty()) << row.baud;
            continue;
        }
        EXPECT_EQ(calls, (std::vector<FossilCall>{{0x00, uint8_t(row.al), 0}})) << row.baud;
    }
    EXPECT_EQ(port->Baud, 9600);
}

TEST_F(FossilDriverTest, SetLineWithoutAStoredCodeUsesCodeZeroAndNoAnswerIs8900) {
    Open();
    port->Baud = 57600;
    PortOps.SetLine(port, 0, 0, 8, 1);
    EXPECT_EQ(calls.back(), (FossilCall{0x00, 0x03, 0}));
    EXPECT_EQ(PortStatus, 0);
    // A port the FOSSIL does not serve gives the registers back as they went.
    port->ComIndex = 2;
    PortOps.SetLine(port, 19200, 0, 8, 1);
    EXPECT_EQ(PortStatus, 8900);
}

TEST_F(FossilDriverTest, GetLineFromTheDriverIsAlwaysNone8And1) {
    Open();
    PortOps.SetLine(port, 2400, 2, 7, 2);
    int32_t baud = 0;
    uint8_t parity = 9, data_bits = 9, stop_bits = 9;
    PortOps.GetLine(port, baud, parity, data_bits, stop_bits, false);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(data_bits, 7);
    EXPECT_EQ(stop_bits, 2);
    PortOps.GetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(data_bits, 8);
    EXPECT_EQ(stop_bits, 1);
    EXPECT_EQ(caller.settings().parity(), 'E');  // the line itself is as set
}

TEST_F(FossilDriverTest, ReceiveAndPeek) {
    Open();
    uint8_t ch = 'u';
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(PortStatus, 12922);
    EXPECT_EQ(ch, 'u');
    PortOps.PeekChar(port, ch, 1);
    EXPECT_EQ(PortStatus, 12922);
    caller.Send("ab");
    PortOps.PeekChar(port, ch, 2);
    EXPECT_EQ(PortStatus, 18904);
    EXPECT_EQ(ch, 255);
    PortOps.PeekChar(port, ch, 1);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(ch, 'a');
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(ch, 'a');
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(port->LineStatus, 0);
}

TEST_F(FossilDriverTest, CharReadyAndTransmitReadyEachCostOneCall) {
    Open();
    caller.Send("x");
    EXPECT_TRUE(PortOps.CharReady(port));
    EXPECT_TRUE(PortOps.TransmitReady(port));
    EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x03, 0x03}));
    EXPECT_EQ(PortOps.GetModemStatus(port) & 0x80, 0x80);
    EXPECT_EQ(PortOps.GetLineStatus(port), 0x61);
}

TEST_F(FossilDriverTest, SendOnAFreshPortWaitsThroughFunctionOne) {
    Open();
    PortOps.SendChar(port, 'w');
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(calls, (std::vector<FossilCall>{{0x01, 'w', 0}}));
    EXPECT_EQ(port->LineStatus, 0x20);  // the byte waits in the buffer
    EXPECT_EQ(port->ModemStatus, 0xB8);
    EXPECT_EQ(caller.TakeTransmitted(), "w");
    EXPECT_EQ(PortOps.GetLineStatus(port), 0x60);
}

TEST_F(FossilDriverTest, SendWithoutWaitingReportsAFullBuffer) {
    Open();
    ClearPortOption(port, kOptFossilSendWaits);
    PortOps.SendChar(port, 'n');
    EXPECT_EQ(calls, (std::vector<FossilCall>{{0x0B, 'n', 0}}));
    EXPECT_EQ(PortStatus, 0);
    HoldOutput(pc::kFossilBufferSize);
    PortOps.SendChar(port, 'n');
    EXPECT_EQ(PortStatus, 12921);
    EXPECT_FALSE(PortOps.TransmitReady(port));
}

TEST_F(FossilDriverTest, DrainOutputReturnsAtOnce) {
    Open();
    HoldOutput(10);
    const int64_t start = pc::ClockNowUs();
    DrainOutput(port, 18);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(pc::ClockNowUs(), start);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FossilDriverTest, HangUpDropsDtrThroughFunctionSixWaitsAndRaisesIt) {
    Open();
    ModemRecord* modem = nullptr;
    InitModem(modem, port);
    ASSERT_NE(modem, nullptr);
    bool dtr_during_wait = true;
    pc::DeviceTimer look([&] { dtr_during_wait = caller.dtr(); });
    const int64_t start = pc::ClockNowUs();
    look.ArmAt(start + 100000);
    HangUp(modem);
    EXPECT_FALSE(dtr_during_wait);
    EXPECT_TRUE(caller.dtr());
    EXPECT_GE(pc::ClockNowUs() - start, 8 * 54925);  // eight ticks
    EXPECT_EQ(calls, (std::vector<FossilCall>{{0x06, 0, 0}, {0x06, 1, 0}}));
    DoneModem(modem);
}

TEST_F(FossilDriverTest, ModemControlRecordsDtrAndRts) {
    Open();
    SetDTR(port, false);
    EXPECT_FALSE(caller.dtr());
    SetDTR(port, true);
    EXPECT_TRUE(caller.dtr());
    EXPECT_EQ(calls, (std::vector<FossilCall>{{0x06, 0, 0}, {0x06, 1, 0}}));
    EXPECT_EQ(port->ModemControl, 0x01);
    SetRTS(port, true);  // only recorded
    EXPECT_EQ(port->ModemControl, 0x03);
}

TEST_F(FossilDriverTest, FlowControlSetUpsCallFunction0Fh) {
    Open();
    PortOps.SetHardwareFlow(port, true, 0, 0, 0x02);
    EXPECT_EQ(PortStatus, 8904);
    EXPECT_TRUE(calls.empty());
    struct Step {
        bool hardware, enable;
        uint16_t options;
        uint8_t al;
        uint8_t hw_state, sw_state;
    };
    const Step steps[] = {
        {true, true, 0x0A, 0x02, 1, 0},  {false, true, 0x01, 0x0A, 1, 1},
        {false, true, 0x03, 0x0B, 1, 1}, {true, true, 0x0F, 0x0B, 1, 1},
        {true, false, 0, 0x09, 0, 1},    {false, true, 0x02, 0x01, 0, 1},
        {false, false, 0, 0x00, 0, 0},
    };
    for (const Step& step : steps) {
        calls.clear();
        if (step.hardware) PortOps.SetHardwareFlow(port, step.enable, 0, 0, step.options);
        else PortOps.SetSoftwareFlow(port, step.enable, 0, 0, step.options);
        EXPECT_EQ(PortStatus, 0);
        EXPECT_EQ(calls, (std::vector<FossilCall>{{0x0F, step.al, 0}})) << int(step.al);
        EXPECT_EQ(PortOps.HardwareFlowState(port), step.hw_state);
        EXPECT_EQ(PortOps.SoftwareFlowState(port), step.sw_state);
    }
}

TEST_F(FossilDriverTest, BufferStatusFromTheDriversInformation) {
    struct Row {
        int used;  // bytes held in the FOSSIL's output
        uint16_t options;
        uint16_t out_free, out_used;
    };
    constexpr uint16_t kSize = pc::kFossilBufferSize;
    const Row rows[] = {
        {0, 0x0000, 65535, 0},           {0, 0x4000, kSize, 0},     {1, 0x0000, 65535, 1},
        {1, 0x8000, 65535, 0},           {1, 0x4000, kSize - 1, 1}, {1, 0xC000, kSize, 0},
        {2, 0xC000, kSize - 2, 2},       {300, 0x0000, 65535, 300},  // 92 per cent free
        {400, 0x0000, 0, 400},                                       // 90 per cent: not above
        {400, 0x4000, kSize - 400, 400},
    };
    for (const Row& row : rows) {
        SetUp();
        Open();
        caller.Send("abc");
        HoldOutput(row.used);
        port->Options = row.options;
        uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
        PortOps.BufferStatus(port, in_free, out_free, in_used, out_used);
        EXPECT_EQ(in_free, kSize - 3) << row.used << " " << row.options;
        EXPECT_EQ(in_used, 3) << row.used << " " << row.options;
        EXPECT_EQ(out_free, row.out_free) << row.used << " " << row.options;
        EXPECT_EQ(out_used, row.out_used) << row.used << " " << row.options;
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].ah, 0x1B);
        PortOps.ClosePort(port);
    }
}

TEST_F(FossilDriverTest, FlushBuffersPurgesAsAsked) {
    Open();
    struct Row {
        bool input, output;
        std::vector<uint8_t> functions;
    };
    const Row rows[] = {
        {true, false, {0x0A}},
        {false, true, {0x09}},
        {true, true, {0x0A, 0x09}},
        {false, false, {}},
    };
    for (const Row& row : rows) {
        calls.clear();
        PortOps.FlushBuffers(port, row.input, row.output);
        EXPECT_EQ(Functions(), row.functions);
    }
    caller.Send("gone");
    FlushInput(port);
    EXPECT_FALSE(PortOps.CharReady(port));
}

TEST_F(FossilDriverTest, WhatTheFossilCannotDoIs18911) {
    Open();
    bool dtr = false, rts = false;
    PortOps.GetModemControl(port, dtr, rts);
    EXPECT_EQ(PortStatus, 18911);
    EXPECT_TRUE(dtr);
    EXPECT_TRUE(rts);
    PortStatus = 0;
    PortOps.SendBreak(port);
    EXPECT_EQ(PortStatus, 18911);
    PortStatus = 0;
    PortOps.SetFlowChars(port, 1, 2, true);
    EXPECT_EQ(PortStatus, 18911);
    PortStatus = 0;
    PortOps.SetPortResources(0, 0x3F8, 4, 0x0C);
    EXPECT_EQ(PortStatus, 18911);
    PortOps.StartTransmit(port);
    EXPECT_EQ(PortStatus, 8905);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FossilDriverTest, CloseLeavesTheDriverAndTheLineAlone) {
    Open();
    PortOps.ClosePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(OpenPorts[kFirstFossilPlace], nullptr);
    EXPECT_EQ(SerialHeap.InUse, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(caller.dtr());
    PortOps.ClosePort(port);  // nil is accepted
    EXPECT_EQ(PortStatus, 0);
}

TEST(FossilUnitStartTest, TheUnitsInstallTheFossilBeforeTheUartWhichStaysTheDefault) {
    testing_support::BootTestMachine();
    InitUnits();
    PortRecord* port = nullptr;
    PortOps.OpenPortAsFound(port, 8, 100, 100);
    EXPECT_EQ(PortStatus, 8906);  // the UART driver's answer
    InstallFossilDriver();
    PortOps.OpenPortAsFound(port, 0, 100, 100);
    EXPECT_EQ(PortStatus, 2950);
}

}  // namespace
