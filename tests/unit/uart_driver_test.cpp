#include "comm/uart.h"

#include <gtest/gtest.h>

#include <vector>

#include "comm/ports.h"
#include "comm/serial_heap.h"
#include "tests/support/machine_fixture.h"

namespace {

// The serial units as the program starts them.
class UartDriverTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitSerialHeap();
        InitPortLayer();
        InitUartDriver();
        InitTimers();
    }
};

void ExpectNothingTaken() {
    EXPECT_EQ(SerialHeap.InUse, 0);
    for (int place = 1; place <= kOpenPortPlaces; ++place) EXPECT_EQ(OpenPorts[place], nullptr);
    for (bool taken : UartDriver.EntryTaken) EXPECT_FALSE(taken);
}

TEST_F(UartDriverTest, OpensThatFailBeforeTheChipLeaveNothingAllocated) {
    struct Row {
        uint8_t com_index;
        uint16_t in_size, out_size;
        int64_t budget;  // -1: no limit
        uint16_t status;
    };
    const int64_t record = sizeof(PortRecord);
    const Row rows[] = {
        {.com_index = 7, .in_size = 100, .out_size = 100, .budget = -1, .status = 8906},
        {.com_index = 8, .in_size = 100, .out_size = 100, .budget = -1, .status = 8906},
        {.com_index = 255, .in_size = 100, .out_size = 100, .budget = -1, .status = 8906},
        {.com_index = 0, .in_size = 9, .out_size = 100, .budget = -1, .status = 8901},
        {.com_index = 0, .in_size = 100, .out_size = 65522, .budget = -1, .status = 8901},
        {.com_index = 0, .in_size = 100, .out_size = 100, .budget = 0, .status = 8},
        {.com_index = 0, .in_size = 100, .out_size = 100, .budget = record + 99, .status = 8},
        {.com_index = 0, .in_size = 100, .out_size = 100, .budget = record + 199, .status = 8},
    };
    for (const Row& row : rows) {
        SetSerialHeapBudget(row.budget);
        PortRecord sentinel;
        PortRecord* port = &sentinel;
        PortOps.OpenPortAsFound(port, row.com_index, row.in_size, row.out_size);
        EXPECT_EQ(PortStatus, row.status) << int(row.com_index) << " " << row.budget;
        EXPECT_EQ(port, nullptr);
        port = &sentinel;
        PortOps.OpenPort(port, row.com_index, 2400, 0, 8, 1, row.in_size, row.out_size, 0x77);
        EXPECT_EQ(PortStatus, row.status) << int(row.com_index) << " " << row.budget;
        EXPECT_EQ(port, nullptr);
        ExpectNothingTaken();
    }
}

TEST_F(UartDriverTest, ClosePortOnNilDoesNothing) {
    PortRecord* port = nullptr;
    PortStatus = 12922;
    PortOps.ClosePort(port);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(port, nullptr);
}

TEST_F(UartDriverTest, SetPortResourcesFillsTheMissingHalfAndRefusesWhatNoControllerServes) {
    struct Row {
        uint8_t com_index;
        uint16_t base;
        uint8_t irq, vector;
        uint16_t status;
        uint16_t table_base;
        uint8_t table_irq, table_vector;
    };
    const Row rows[] = {
        {1, 0x3E8, 4, 0x0C, 0, 0x3E8, 4, 0x0C},     {1, 0, 5, 0, 0, 0x2F8, 5, 0x0D},
        {1, 0, 10, 0, 0, 0x2F8, 10, 0x72},          {1, 0, 0, 0x0F, 0, 0x2F8, 7, 0x0F},
        {1, 0, 0, 0x77, 0, 0x2F8, 15, 0x77},        {1, 0, 9, 0x50, 0, 0x2F8, 9, 0x50},
        {1, 0x2E8, 0, 0, 0, 0x2E8, 3, 0x0B},        {1, 0, 16, 0, 18904, 0x2F8, 3, 0x0B},
        {1, 0x100, 0, 0x40, 18904, 0x2F8, 3, 0x0B}, {1, 0, 0, 0x05, 18904, 0x2F8, 3, 0x0B},
        {8, 0x3F8, 4, 0x0C, 18904, 0x2F8, 3, 0x0B},
    };
    for (const Row& row : rows) {
        InitUartDriver();
        PortStatus = 1;
        PortOps.SetPortResources(row.com_index, row.base, row.irq, row.vector);
        EXPECT_EQ(PortStatus, row.status) << int(row.irq) << " " << int(row.vector);
        EXPECT_EQ(UartDriver.Base[1], row.table_base) << int(row.irq) << " " << int(row.vector);
        EXPECT_EQ(UartDriver.Irq[1], row.table_irq) << int(row.irq) << " " << int(row.vector);
        EXPECT_EQ(UartDriver.Vector[1], row.table_vector) << int(row.irq) << " " << int(row.vector);
    }
}

TEST_F(UartDriverTest, SetPortResourcesForComThreeOrFourKeepsThemFromTheMachineRule) {
    EXPECT_EQ(UartDriver.Com34, kCom34ByMachine);
    PortOps.SetPortResources(1, 0x2F8, 3, 0x0B);
    EXPECT_EQ(UartDriver.Com34, kCom34ByMachine);
    PortOps.SetPortResources(3, 0, 5, 0);
    EXPECT_EQ(UartDriver.Com34, kCom34AsSet);
}

TEST_F(UartDriverTest, ThePs2TestAsksTheBiosOnlyBelowModelFd) {
    // This machine is an AT: model FCh and no system configuration call.
    EXPECT_FALSE(IsPs2Machine());
    pc::PokeByte(0xF000, 0xFFFE, 0xFF);  // a PC: not even asked
    EXPECT_FALSE(IsPs2Machine());
}

}  // namespace
