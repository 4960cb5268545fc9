#include "comm/ports.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/serial_heap.h"
#include "comm/uart.h"
#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/runtime.h"
#include "platform/serial_line.h"
#include "tests/support/machine_fixture.h"

namespace {

class PortLayerTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitSerialHeap();
        InitPortLayer();
        InitTimers();
    }
};

TEST(PortOpsTable, HasItsTwentyNineSlotsInOrder) {
    struct Row {
        size_t offset;
        int slot;
    };
    const Row rows[] = {{offsetof(PortOpsTable, OpenPort), 0},
                        {offsetof(PortOpsTable, OpenPortAsFound), 1},
                        {offsetof(PortOpsTable, ClosePort), 2},
                        {offsetof(PortOpsTable, ReceiveChar), 7},
                        {offsetof(PortOpsTable, StartTransmit), 10},
                        {offsetof(PortOpsTable, ReportPortError), 18},
                        {offsetof(PortOpsTable, SetFlowChars), 25},
                        {offsetof(PortOpsTable, SetPortResources), 28}};
    for (const Row& row : rows) EXPECT_EQ(row.offset, row.slot * sizeof(void (*)())) << row.slot;
    EXPECT_EQ(sizeof(PortOpsTable), kPortOpsSlots * sizeof(void (*)()));
}

TEST_F(PortLayerTest, StubsReportNotSupportedAndAnswerNothing) {
    PortRecord record;
    PortRecord* port = &record;
    uint8_t ch = 7;
    int32_t baud = 1;
    uint8_t parity = 1, data = 1, stop = 1;
    bool dtr = true, rts = true;
    uint16_t a = 1, b = 1, c = 1, d = 1;
    PortState state{};
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"OpenPort", [&] { PortOps.OpenPort(port, 0, 2400, 0, 8, 1, 100, 100, 0x77); }},
        {"OpenPortAsFound", [&] { PortOps.OpenPortAsFound(port, 0, 100, 100); }},
        {"ClosePort", [&] { PortOps.ClosePort(port); }},
        {"SetLine", [&] { PortOps.SetLine(port, 2400, 0, 8, 1); }},
        {"GetLine", [&] { PortOps.GetLine(port, baud, parity, data, stop, true); }},
        {"SetModemControl", [&] { PortOps.SetModemControl(port, true, true); }},
        {"GetModemControl", [&] { PortOps.GetModemControl(port, dtr, rts); }},
        {"ReceiveChar", [&] { PortOps.ReceiveChar(port, ch); }},
        {"PeekChar", [&] { PortOps.PeekChar(port, ch, 1); }},
        {"SendChar", [&] { PortOps.SendChar(port, 'x'); }},
        {"StartTransmit", [&] { PortOps.StartTransmit(port); }},
        {"CharReady", [&] { EXPECT_FALSE(PortOps.CharReady(port)); }},
        {"TransmitReady", [&] { EXPECT_FALSE(PortOps.TransmitReady(port)); }},
        {"SendBreak", [&] { PortOps.SendBreak(port); }},
        {"ActivatePort", [&] { PortOps.ActivatePort(port, true); }},
        {"DeactivatePort", [&] { PortOps.DeactivatePort(port, true); }},
        {"SavePortState", [&] { PortOps.SavePortState(port, state); }},
        {"RestorePortState", [&] { PortOps.RestorePortState(port, state); }},
        {"GetLineStatus", [&] { EXPECT_EQ(PortOps.GetLineStatus(port), 0); }},
        {"GetModemStatus", [&] { EXPECT_EQ(PortOps.GetModemStatus(port), 0); }},
        {"SetHardwareFlow", [&] { PortOps.SetHardwareFlow(port, true, 50, 20, 2); }},
        {"HardwareFlowState", [&] { EXPECT_EQ(PortOps.HardwareFlowState(port), 0); }},
        {"SetSoftwareFlow", [&] { PortOps.SetSoftwareFlow(port, true, 50, 20, 1); }},
        {"SoftwareFlowState", [&] { EXPECT_EQ(PortOps.SoftwareFlowState(port), 0); }},
        {"SetFlowChars", [&] { PortOps.SetFlowChars(port, 1, 2, true); }},
        {"BufferStatus", [&] { PortOps.BufferStatus(port, a, b, c, d); }},
        {"FlushBuffers", [&] { PortOps.FlushBuffers(port, true, true); }},
        {"SetPortResources", [&] { PortOps.SetPortResources(0, 0x3F8, 4, 0x0C); }},
    };
    ASSERT_EQ(calls.size(), kPortOpsSlots - 1u);  // all but ReportPortError
    for (const auto& [name, call] : calls) {
        port = &record;
        PortStatus = 0;
        call();
        EXPECT_EQ(PortStatus, kErrNotSupported) << name;
    }
}

TEST_F(PortLayerTest, StubOpensLeaveNoPort) {
    PortRecord record;
    PortRecord* port = &record;
    PortOps.OpenPort(port, 0, 2400, 0, 8, 1, 100, 100, 0x77);
    EXPECT_EQ(port, nullptr);
    port = &record;
    PortOps.OpenPortAsFound(port, 0, 100, 100);
    EXPECT_EQ(port, nullptr);
}

TEST_F(PortLayerTest, StubsLeaveReportPortErrorAsTheyFindIt) {
    const auto custom = [](PortRecord*, uint16_t code) { PortStatus = code + 1; };
    PortOps.ReportPortError = custom;
    InstallStubOperations();
    PortRecord record;
    PortOps.ReportPortError(&record, 40);
    EXPECT_EQ(PortStatus, 41);
}

struct HookLog {
    std::vector<uint16_t> codes;
};

void RecordingHook(void* user_data, uint16_t& code) {
    static_cast<HookLog*>(user_data)->codes.push_back(code);
}

TEST_F(PortLayerTest, ReportPortErrorSetsTheStatusAndCallsAHookThatIsNotTheDefault) {
    PortRecord record;
    record.ErrorHook = DefaultErrorHook;
    PortStatus = 5;
    ReportPortError(&record, 12922);
    EXPECT_EQ(PortStatus, 12922);

    HookLog log;
    record.ErrorHook = RecordingHook;
    record.UserData = &log;
    ReportPortError(&record, 18901);
    EXPECT_EQ(PortStatus, 18901);
    EXPECT_EQ(log.codes, std::vector<uint16_t>{18901});
}

TEST_F(PortLayerTest, OptionsKeepTheDriversBit) {
    struct Row {
        uint16_t before;
        bool set;
        uint16_t bits;
        uint16_t after;
    };
    const Row rows[] = {
        {0x0077, true, 0x1000, 0x0077}, {0x1077, false, 0x1000, 0x1077},
        {0x0077, true, 0x1008, 0x007F}, {0x1077, false, 0x1010, 0x1067},
        {0x0000, true, 0xFFFF, 0xEFFF}, {0xFFFF, false, 0xFFFF, 0x1000},
    };
    for (const Row& row : rows) {
        PortRecord record;
        record.Options = row.before;
        if (row.set) {
            SetPortOption(&record, row.bits);
        } else {
            ClearPortOption(&record, row.bits);
        }
        EXPECT_EQ(record.Options, row.after) << std::hex << row.before << " " << row.bits;
    }
    PortRecord record;
    record.Options = 0x0077;
    EXPECT_TRUE(PortOptionOn(&record, 0x0030));
    EXPECT_FALSE(PortOptionOn(&record, 0x0018));
}

bool AlwaysAbort() { return true; }

TEST_F(PortLayerTest, DrainOutputWaitsOnTheClockAndReportsHowItEnded) {
    struct Row {
        uint16_t out_count;
        PortAbortFunc abort;
        uint16_t status;
        int64_t waited_at_least_us;
    };
    const Row rows[] = {
        {0, DefaultAbortFunc, 0, 0},
        {5, DefaultAbortFunc, 12923, 18 * pc::kUsPerDay / pc::kTicksPerDay},
        {5, AlwaysAbort, 12926, 0},
    };
    for (const Row& row : rows) {
        PortRecord record;
        record.OutCount = row.out_count;
        record.AbortFunc = row.abort;
        record.ErrorHook = DefaultErrorHook;
        InstallUartDriver();  // its ReportPortError
        const int64_t start = pc::ClockNowUs();
        PortStatus = 99;
        DrainOutput(&record, 18);
        EXPECT_EQ(PortStatus, row.status) << row.out_count;
        EXPECT_GE(pc::ClockNowUs() - start, row.waited_at_least_us);
    }
}

TEST_F(PortLayerTest, ReadModemStatusHandsOverTheDeltasAndKeepsTheMask) {
    InstallUartDriver();
    PortRecord record;
    record.ModemStatus = 0xB9;  // DCD, CTS and their deltas, DSR
    EXPECT_EQ(ReadModemStatus(&record, 0xF0), 0xB9);
    EXPECT_EQ(record.ModemStatus, 0xB0);
    EXPECT_TRUE(CarrierDetect(&record));
    record.ModemStatus = 0x30;
    EXPECT_FALSE(CarrierDetect(&record));
}

std::vector<int> closed_places;

void RecordingClose(PortRecord*& port) {
    closed_places.push_back(port->Place);
    port = nullptr;
}

TEST_F(PortLayerTest, ExitProcedureClosesEveryPortStillOpenThroughItsPlace) {
    closed_places.clear();
    PortRecord first, second;
    first.Place = 3;
    first.CloseProc = RecordingClose;
    second.Place = 20;
    second.CloseProc = RecordingClose;
    OpenPorts[3] = &first;
    OpenPorts[20] = &second;
    pc::RunProgram([] { pc::Halt(0); });
    EXPECT_EQ(closed_places, (std::vector<int>{3, 20}));
    for (int place = 1; place <= kOpenPortPlaces; ++place) EXPECT_EQ(OpenPorts[place], nullptr);
}

TEST_F(PortLayerTest, HeapWithinItsBudgetGivesNilWithTheHookAndRunTimeErrorWithout) {
    SetSerialHeapBudget(100);
    void* block = GetSerialMemory(60);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GetSerialMemory(41), nullptr);
    EXPECT_EQ(SerialHeap.InUse, 60);
    FreeSerialMemory(block, 60);
    EXPECT_EQ(SerialHeap.InUse, 0);

    SerialHeap.HeapError = nullptr;  // as before the serial units' start-up
    EXPECT_EQ(pc::RunProgram([] { (void)GetSerialMemory(101); }), 203);
}

// A status left by an earlier operation (a receive that found nothing) meets the line and modem
// control calls: the UART driver clears it as every operation that changes settings does, the
// FOSSIL driver's two leave it standing.
TEST(PortStatusTest, GetLineAndSetModemControlClearItOnTheUartAndLeaveItOnTheFossil) {
    enum class Driver { Uart, Fossil };
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    struct Row {
        const char* what;
        Driver driver;
        std::function<void(PortRecord*)> call;
        bool clears;
    };
    const Row rows[] = {
        {"UART GetLine, stored", Driver::Uart,
         [&](PortRecord* p) { PortOps.GetLine(p, baud, parity, data_bits, stop_bits, false); },
         true},
        {"UART GetLine, from the chip", Driver::Uart,
         [&](PortRecord* p) { PortOps.GetLine(p, baud, parity, data_bits, stop_bits, true); },
         true},
        {"UART SetModemControl", Driver::Uart,
         [](PortRecord* p) { PortOps.SetModemControl(p, true, false); }, true},
        {"FOSSIL GetLine, stored", Driver::Fossil,
         [&](PortRecord* p) { PortOps.GetLine(p, baud, parity, data_bits, stop_bits, false); },
         false},
        {"FOSSIL GetLine, from the driver", Driver::Fossil,
         [&](PortRecord* p) { PortOps.GetLine(p, baud, parity, data_bits, stop_bits, true); },
         false},
        {"FOSSIL SetModemControl", Driver::Fossil,
         [](PortRecord* p) { PortOps.SetModemControl(p, true, false); }, false},
    };
    for (const Row& row : rows) {
        testing_support::MachineOptions options;
        options.fossil = true;
        testing_support::BootTestMachine(options);
        pc::TestCallerLine caller;
        pc::AttachComLine(1, &caller);  // COM1 the FOSSIL's; COM2 stays a UART
        InitSerialHeap();
        InitPortLayer();
        InitFossilDriver();
        InitUartDriver();
        InitTimers();
        if (row.driver == Driver::Fossil) InstallFossilDriver();
        PortRecord* port = nullptr;
        PortOps.OpenPortAsFound(port, row.driver == Driver::Fossil ? 0 : 1, 100, 100);
        ASSERT_NE(port, nullptr) << row.what;
        uint8_t ch;
        PortOps.ReceiveChar(port, ch);
        const uint16_t left = PortStatus;
        ASSERT_NE(left, 0) << row.what;
        row.call(port);
        EXPECT_EQ(PortStatus, row.clears ? 0 : left) << row.what;
        PortOps.ClosePort(port);
    }
}

}  // namespace
