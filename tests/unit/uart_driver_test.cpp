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

// A system configuration table at F000:E6F5, answered by INT 15h AH=C0h as a PS/2's BIOS does.
struct ConfigurationBios {
    static inline bool answers = true;
    static void Int15(pc::Registers& regs) {
        if (regs.ah() != 0xC0 || !answers) {
            regs.set_carry(true);
            regs.set_ah(0x86);
            return;
        }
        regs.set_carry(false);
        regs.set_ah(0);
        regs.es = 0xF000;
        regs.bx = 0xE6F5;
    }
    static void Install(uint8_t model, uint8_t submodel, bool answering) {
        answers = answering;
        pc::PokeWord(0xF000, 0xE6F5, 8);
        pc::PokeByte(0xF000, 0xE6F7, model);
        pc::PokeByte(0xF000, 0xE6F8, submodel);
        pc::SetIntVec(0x15, Int15);
    }
};

TEST_F(UartDriverTest, ThePs2TestReadsTheModelBytes) {
    struct Row {
        uint8_t rom_model;
        uint8_t model, submodel;
        bool answers;
        bool ps2;
    };
    const Row rows[] = {
        {0xFC, 0xF8, 0x00, false, false},  // an AT's BIOS without the call
        {0xFF, 0xF8, 0x00, true, false},   // a PC: not even asked
        {0xFD, 0xF8, 0x00, true, false},   // a PCjr
        {0xF8, 0xF8, 0x00, true, true},   {0xFC, 0xFA, 0x00, true, true},
        {0xFC, 0xFC, 0x04, true, true},   {0xFC, 0xFC, 0x03, true, false},
        {0xFC, 0xFC, 0x01, true, false},  {0xF8, 0xF8, 0x80, true, false},
        {0xFC, 0xFE, 0x00, true, false},
    };
    for (const Row& row : rows) {
        pc::PokeByte(0xF000, 0xFFFE, row.rom_model);
        ConfigurationBios::Install(row.model, row.submodel, row.answers);
        EXPECT_EQ(IsPs2Machine(), row.ps2)
            << std::hex << int(row.rom_model) << " " << int(row.model) << " " << int(row.submodel);
    }
}

TEST_F(UartDriverTest, ThePs2TestOnThisMachineSaysNo) {
    // An AT: model FCh, and the system configuration call is not supported.
    EXPECT_FALSE(IsPs2Machine());
}

}  // namespace
