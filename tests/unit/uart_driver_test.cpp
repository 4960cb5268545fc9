#include "comm/uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/ports.h"
#include "comm/serial_heap.h"
#include "kit/core/output.h"
#include "kit/units.h"
#include "platform/boot/system.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/idle.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/uart.h"
#include "tests/doubles/serial_lines.h"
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

// The codes an error hook was handed.
struct HookLog {
    std::vector<uint16_t> codes;
};
void RecordingHook(void* user_data, uint16_t& code) {
    static_cast<HookLog*>(user_data)->codes.push_back(code);
}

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

// ---- The driver against the chip ------------------------------------------------------------

// A UART where the board has none (the PS/2's COM3 address on this AT), wired as the board
// wires its own.
class ExtraComChip : public pc::IoDevice, public pc::UartPins {
public:
    ExtraComChip(uint16_t base, int irq)
        : uart(pc::UartModel::k16450, 2400, this), timeout([this] { uart.CharacterTimeoutDue(); }) {
        ports = pc::AttachIo(base, pc::kUartPortCount, this);
        line.Connect(irq);
    }
    uint8_t ReadPort(uint16_t port) override { return uart.Read(port & 7); }
    void WritePort(uint16_t port, uint8_t value) override { uart.Write(port & 7, value); }
    void DriveIrq(bool high) override { line.Drive(high); }
    void ArmCharacterTimeout(int64_t clock_us) override { timeout.ArmAt(clock_us); }
    void CancelCharacterTimeout() override { timeout.Cancel(); }

    pc::Uart uart;
    pc::IrqSource line;
    pc::DeviceTimer timeout;
    pc::IoPortRange ports;
};

// The board's COM1 at 2400 bps as the host left it, with a caller on its line, and the serial
// units started.
class UartOnChipTest : public testing_support::MachineTest {
protected:
    void SetUp() override { Boot(pc::UartModel::k16550A); }
    void TearDown() override { PortOps.ClosePort(port); }
    void Boot(pc::UartModel com1_model, bool start_units = true) {
        pc::MachineSettings settings;
        settings.console = pc::ConsoleKind::None;
        settings.virtual_clock = true;
        settings.virtual_start_us = testing_support::At(2026, 12, 23, 12, 0, 0);
        settings.bell = false;
        for (pc::ComSetting& com : settings.com) com.speed_bps = 2400;
        settings.com[0].uart = com1_model;
        settings.model = machine_model;
        pc::BootMachine(settings, {}, {});
        if (start_units) {
            InitSerialHeap();
            InitPortLayer();
            InitUartDriver();
            InitTimers();
        }
        com1 = pc::BoardComPort(1);
        com1->AttachLine(&caller);
        port = nullptr;
    }
    void Open(uint16_t in_size = 1000, uint16_t out_size = 1000) {
        PortOps.OpenPortAsFound(port, 0, in_size, out_size);
        ASSERT_EQ(PortStatus, 0);
        ASSERT_NE(port, nullptr);
    }
    // The caller's bytes reach the chip, and the handler runs, at the next boundary.
    void CallerSends(const std::string& bytes) {
        caller.Send(bytes);
        pc::InstructionBoundary();
    }
    std::string ReceiveAll() {
        std::string got;
        uint8_t ch;
        while (PortOps.CharReady(port)) {
            PortOps.ReceiveChar(port, ch);
            got += static_cast<char>(ch);
        }
        return got;
    }

    pc::MachineModel machine_model = pc::MachineModel::At;
    pc::TestCallerLine caller;
    pc::ComPort* com1 = nullptr;
    PortRecord* port = nullptr;
};

TEST_F(UartOnChipTest, OpenAsFoundKeepsWhatTheHostLeftAndHooksTheIrq) {
    Open();
    EXPECT_EQ(port->BaseAddress, 0x3F8);
    EXPECT_EQ(port->Irq, 4);
    EXPECT_EQ(port->Vector, 0x0C);
    EXPECT_EQ(port->Place, 1);
    EXPECT_EQ(port->IntEntry, 1);
    EXPECT_EQ(OpenPorts[1], port);
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->DataBits, 8);
    EXPECT_EQ(port->Parity, 0);
    EXPECT_EQ(port->StopBits, 1);
    EXPECT_EQ(port->Options, kUartDefaultOptions);
    EXPECT_FALSE(port->Is8250B);
    EXPECT_TRUE(caller.dtr());
    EXPECT_TRUE(caller.rts());
    EXPECT_EQ(com1->uart().Peek(pc::IER), 0x0D);
    EXPECT_EQ(com1->uart().Peek(pc::MCR), pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
    EXPECT_EQ(pc::GetIntVec(0x0C), UartDriver.EntryAddress[0]);
}

TEST_F(UartOnChipTest, ClosePutsTheChipAndVectorBackAndHangsUpAsItsOptionsSay) {
    struct Row {
        uint16_t clear_options;
        uint8_t mcr_after;
        bool dtr_after;
    };
    const Row rows[] = {
        {0, 0, false},                                                        // 0x0077
        {kOptHangUpAtClose, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2, true},  // the kit's
        {kOptHangUpAtClose | kOptRestoreAtClose, pc::MCR_DTR | pc::MCR_RTS, true},
    };
    for (const Row& row : rows) {
        Boot(pc::UartModel::k16550A);
        const pc::FarPtr host_vector{0x1234, 0x5678};
        pc::SetIntVec(0x0C, host_vector);
        Open();
        PortOps.SetLine(port, 9600, 2, 7, 1);
        ClearPortOption(port, row.clear_options);
        PortOps.ClosePort(port);
        EXPECT_EQ(PortStatus, 0);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(OpenPorts[1], nullptr);
        EXPECT_FALSE(UartDriver.EntryTaken[0]);
        EXPECT_EQ(SerialHeap.InUse, 0);
        EXPECT_EQ(pc::GetIntVec(0x0C), host_vector);
        EXPECT_EQ(com1->uart().Peek(pc::MCR), row.mcr_after) << row.clear_options;
        EXPECT_EQ(caller.dtr(), row.dtr_after) << row.clear_options;
        EXPECT_EQ(com1->uart().Peek(pc::IER), 0);
        const bool restored = (row.clear_options & kOptRestoreAtClose) == 0;
        EXPECT_EQ(com1->uart().line_settings().bps(), restored ? 2400u : 9600u);
    }
}

TEST_F(UartOnChipTest, OpenOnAnAddressWithNoChipGives8906AndKeepsNothing) {
    PortOps.OpenPort(port, 4, 2400, 0, 8, 1, 1000, 1000, 0x77);  // COM5: nothing at 4220h
    EXPECT_EQ(PortStatus, kErrNoUart);
    EXPECT_EQ(port, nullptr);
    ExpectNothingTaken();
}

TEST_F(UartOnChipTest, EverySpeedGoesThroughTheDivisorLatchAndBack) {
    Open();
    for (int32_t baud = 10; baud <= 115200; ++baud) {
        PortOps.SetLine(port, baud, 0, 8, 1);
        ASSERT_EQ(PortStatus, 0) << baud;
        const uint16_t divisor = static_cast<uint16_t>(115200 / baud);
        ASSERT_EQ(com1->uart().line_settings().divisor, divisor) << baud;
        int32_t read_baud;
        uint8_t parity, data_bits, stop_bits;
        PortOps.GetLine(port, read_baud, parity, data_bits, stop_bits, true);
        ASSERT_EQ(read_baud, 115200 / divisor) << baud;
    }
    HookLog log;
    port->ErrorHook = RecordingHook;
    port->UserData = &log;
    for (int32_t baud : {9, 115201, -1}) {
        PortOps.SetLine(port, baud, 0, 8, 1);
        EXPECT_EQ(PortStatus, kErrSpeed) << baud;
    }
    EXPECT_EQ(log.codes, (std::vector<uint16_t>{18903, 18903, 18903}));
    EXPECT_EQ(com1->uart().line_settings().divisor, 1);
}

TEST_F(UartOnChipTest, GetLineReadsTheFramingAndADivisorOfZeroAs115200) {
    Open();
    struct Row {
        uint8_t lcr;
        uint8_t parity, data_bits, stop_bits;
    };
    const Row rows[] = {{0x03, 0, 8, 1}, {0x1A, 2, 7, 1}, {0x0A, 1, 7, 1},
                        {0x2C, 3, 5, 2}, {0x3F, 4, 8, 2}, {0x17, 0, 8, 2}};
    for (const Row& row : rows) {
        pc::OutPort(0x3FB, row.lcr | pc::LCR_DLAB);
        pc::OutPort(0x3F8, 0);
        pc::OutPort(0x3F9, 0);
        pc::OutPort(0x3FB, row.lcr);
        int32_t baud;
        uint8_t parity, data_bits, stop_bits;
        PortOps.GetLine(port, baud, parity, data_bits, stop_bits, true);
        EXPECT_EQ(baud, 115200) << int(row.lcr);
        EXPECT_EQ(parity, row.parity) << int(row.lcr);
        EXPECT_EQ(data_bits, row.data_bits) << int(row.lcr);
        EXPECT_EQ(stop_bits, row.stop_bits) << int(row.lcr);
    }
    // Settings outside the chip's choices are refused before anything is written.
    PortOps.SetLine(port, 2400, 5, 8, 1);
    EXPECT_EQ(PortStatus, kErrInvalidArgument);
    PortOps.SetLine(port, 2400, 0, 9, 1);
    EXPECT_EQ(PortStatus, kErrInvalidArgument);
    PortOps.SetLine(port, 2400, 0, 8, 3);
    EXPECT_EQ(PortStatus, kErrInvalidArgument);
    EXPECT_EQ(com1->uart().line_settings().divisor, 0);
}

TEST_F(UartOnChipTest, ReceivesThroughTheInterruptAndReportsWhenNothingWaits) {
    Open();
    CallerSends("hello");
    EXPECT_EQ(port->InCount, 5);
    EXPECT_EQ(ReceiveAll(), "hello");

    HookLog log;
    port->ErrorHook = RecordingHook;
    port->UserData = &log;
    uint8_t ch = 0;
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(ch, 255);
    EXPECT_EQ(PortStatus, kErrNoData);
    EXPECT_EQ(log.codes, std::vector<uint16_t>{12922});
}

TEST_F(UartOnChipTest, PeekLooksAheadWithoutTakingAndRefusesPositionsOutsideTheRing) {
    Open(10, 10);
    CallerSends("abcdefgh");
    ReceiveAll();
    CallerSends("0123456");  // wraps around the ring's end
    struct Row {
        uint16_t n;
        uint8_t ch;
        uint16_t status;
    };
    const Row rows[] = {{1, '0', 0},     {3, '2', 0},     {7, '6', 0},      {8, 255, 2922},
                        {10, 255, 2922}, {0, 255, 18904}, {11, 255, 18904}, {65535, 255, 18904}};
    for (const Row& row : rows) {
        uint8_t ch = 0;
        PortOps.PeekChar(port, ch, row.n);
        EXPECT_EQ(ch, row.ch) << row.n;
        EXPECT_EQ(PortStatus, row.status) << row.n;
    }
    EXPECT_EQ(port->InCount, 7);
}

TEST_F(UartOnChipTest, SendsThroughTheTransmitInterrupt) {
    Open();
    for (char c : std::string("hello, caller")) PortOps.SendChar(port, static_cast<uint8_t>(c));
    EXPECT_EQ(caller.TakeTransmitted(), "hello, caller");
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_FALSE(port->TxIntOn);
    EXPECT_EQ(com1->uart().Peek(pc::IER), 0x0D);
}

TEST_F(UartOnChipTest, AFullOutputRingDropsTheByteWith12921) {
    Open(10, 10);
    {
        pc::InterruptsOff off;  // the transmit interrupt waits: the ring fills
        // The first byte goes to the chip at once, ten fill the ring, the twelfth is dropped.
        for (int i = 0; i < 12; ++i) PortOps.SendChar(port, static_cast<uint8_t>('a' + i));
        EXPECT_EQ(PortStatus, 12921);
        EXPECT_FALSE(PortOps.TransmitReady(port));
    }
    EXPECT_EQ(caller.TakeTransmitted(), "abcdefghijk");
}

TEST_F(UartOnChipTest, BytesBeyondAFullRingAreCountedAndToldByTheNextReceive) {
    Open(5000, 100);
    std::string sent(5001, '\0');
    for (int i = 0; i < 5001; ++i) sent[i] = static_cast<char>('A' + i % 26);
    CallerSends(sent);
    EXPECT_EQ(port->InCount, 5000);
    EXPECT_EQ(port->Overflows, 1);
    uint8_t ch;
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(ch, 'A');
    EXPECT_EQ(PortStatus, 12921);
    EXPECT_EQ(port->Overflows, 0);
    PortOps.ReceiveChar(port, ch);
    EXPECT_EQ(ch, 'B');
    EXPECT_EQ(PortStatus, 0);
}

// Line errors and bytes lost to a full ring are told by the receives that follow, each once,
// and the byte is still returned: an overrun before a parity before a framing error, all three
// cleared together, then the lost bytes. A break's NUL is no error. Without FIFOs the handler
// sees the errors in the line status interrupt, which comes before the byte's; with them it
// also reads the line status after every byte.
TEST_F(UartOnChipTest, LineErrorsAndLostBytesAreToldByTheReceivesThatFollow) {
    struct Received {
        uint8_t ch;
        uint16_t status;
    };
    struct Row {
        const char* what;
        bool fifo;
        std::vector<pc::LineChar> sent;  // by the caller, while interrupts are off
        std::string looped;  // then written in loopback, where the receiver is not paced
        uint16_t lost;       // Overflows once the handler has run
        std::vector<Received> received;
        uint8_t errors_left;  // OE, PE, FE and BI in LineStatus after the receives
    };
    const auto plain = [](const std::string& bytes) {
        std::vector<pc::LineChar> chars;
        for (char c : bytes) chars.push_back(pc::LineChar{static_cast<uint8_t>(c), 0});
        return chars;
    };
    const std::string sixteen = "0123456789abcdef";
    std::vector<pc::LineChar> full_parity = plain(sixteen);
    full_parity.push_back({'p', pc::LSR_PE});
    const Row rows[] = {
        {"parity", false, {{'p', pc::LSR_PE}, {'q', 0}}, "", 0, {{'p', 12902}, {'q', 0}}, 0},
        {"framing", false, {{'f', pc::LSR_FE}, {'g', 0}}, "", 0, {{'f', 12903}, {'g', 0}}, 0},
        {"parity, FIFO", true, {{'p', pc::LSR_PE}, {'q', 0}}, "", 0, {{'p', 12902}, {'q', 0}}, 0},
        {"framing, FIFO", true, {{'f', pc::LSR_FE}, {'g', 0}}, "", 0, {{'f', 12903}, {'g', 0}}, 0},
        {"break", false, {{0, pc::LSR_BI}, {'b', 0}}, "", 0, {{0, 0}, {'b', 0}}, pc::LSR_BI},
        {"overrun", false, {}, "12", 0, {{'2', 12901}}, 0},
        {"overrun, FIFO", true, {}, sixteen + "g", 0, {{'0', 12901}, {'1', 0}}, 0},
        {"parity, overrun", true, {{'p', pc::LSR_PE}}, sixteen, 0, {{'p', 12901}, {'0', 0}}, 0},
        {"a full ring", false, plain(sixteen + "g"), "", 1, {{'0', 12921}, {'1', 0}}, 0},
        {"full, then parity", false, full_parity, "", 1, {{'0', 12902}, {'1', 12921}, {'2', 0}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Boot(pc::UartModel::k16550A);
        Open(16, 16);
        if (row.fifo) SetFifo(0x3F8, true, 1);
        HookLog log;
        port->ErrorHook = RecordingHook;
        port->UserData = &log;
        {
            pc::InterruptsOff off;
            for (const pc::LineChar& c : row.sent) caller.SendChar(c);
            if (!row.looped.empty()) {
                pc::OutPort(0x3FC, pc::MCR_LOOP | pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
                for (char c : row.looped) pc::OutPort(0x3F8, static_cast<uint8_t>(c));
                pc::OutPort(0x3FC, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
            }
        }
        EXPECT_EQ(port->Overflows, row.lost);
        std::vector<uint16_t> reported;
        for (const Received& expected : row.received) {
            uint8_t ch = 0;
            PortOps.ReceiveChar(port, ch);
            EXPECT_EQ(ch, expected.ch);
            EXPECT_EQ(PortStatus, expected.status) << expected.ch;
            if (expected.status != 0) reported.push_back(expected.status);
        }
        EXPECT_EQ(log.codes, reported);
        EXPECT_EQ(port->Overflows, 0);
        EXPECT_EQ(port->LineStatus & pc::LSR_ERRORS, row.errors_left);
        PortOps.ClosePort(port);
    }
}

TEST_F(UartOnChipTest, RtsHoldsOffTheCallerAt4000AndLetsGoBelow500) {
    Open(5000, 100);
    PortOps.SetHardwareFlow(port, true, 4000, 500, 0x02);
    ASSERT_EQ(PortStatus, 0);
    CallerSends(std::string(4000, 'x'));
    EXPECT_TRUE(caller.rts());
    CallerSends(std::string(1000, 'y'));
    // The byte that came while 4000 waited lowered RTS and was stored; the chip had the next
    // one already and then took no more from the line.
    EXPECT_FALSE(caller.rts());
    EXPECT_EQ(port->InCount, 4002);
    EXPECT_EQ(PortOps.HardwareFlowState(port), 3);
    uint8_t ch;
    while (port->InCount > 500) PortOps.ReceiveChar(port, ch);
    EXPECT_FALSE(caller.rts());
    PortOps.ReceiveChar(port, ch);  // 499 left
    EXPECT_TRUE(caller.rts());
    EXPECT_FALSE(port->HwRxLowered);
    pc::InstructionBoundary();
    EXPECT_EQ(port->InCount, 499 + (5000 - 4002));
    EXPECT_EQ(port->Overflows, 0);
}

TEST_F(UartOnChipTest, XoffStopsSendingAfterTheByteInProgressAndNeverReachesTheRing) {
    Open();
    PortOps.SetSoftwareFlow(port, true, 0, 0, kSwFlowObey);
    ASSERT_EQ(PortStatus, 0);
    {
        pc::InterruptsOff off;
        for (char c : std::string("ABCDEF")) PortOps.SendChar(port, static_cast<uint8_t>(c));
        caller.Send("\x13");
    }
    pc::InstructionBoundary();
    EXPECT_EQ(caller.TakeTransmitted(), "A");
    EXPECT_TRUE(port->PeerXoff);
    EXPECT_EQ(port->TxHold, kTxHeldByXoff);
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 2);
    EXPECT_EQ(port->InCount, 0);
    CallerSends("\x11");
    EXPECT_EQ(caller.TakeTransmitted(), "BCDEF");
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(PortOps.SoftwareFlowState(port), 1);
}

TEST_F(UartOnChipTest, FlushingBothWaysStillSendsTheXonOwed) {
    Open(100, 100);
    PortOps.SetSoftwareFlow(port, true, 20, 10, kSwFlowSend);
    ASSERT_EQ(PortStatus, 0);
    CallerSends(std::string(25, 'z'));
    EXPECT_TRUE(port->SentXoff);
    EXPECT_EQ(caller.TakeTransmitted(), "\x13");
    {
        pc::InterruptsOff off;
        for (char c : std::string("queued")) PortOps.SendChar(port, static_cast<uint8_t>(c));
        PortOps.FlushBuffers(port, true, true);
    }
    pc::InstructionBoundary();
    EXPECT_FALSE(port->SentXoff);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(caller.TakeTransmitted(), "q\x11");
}

// A flush of the input takes what the chip holds with the ring: bytes a FIFO keeps below its
// trigger level, whose time-out would bring them in after the flush, or a holding register's
// and those behind it on the line. The caller's next byte is the first one received.
TEST_F(UartOnChipTest, FlushingTheInputDropsWhatTheChipHoldsToo) {
    struct Row {
        const char* chip;
        pc::UartModel model;
        bool fifo;
    };
    const Row rows[] = {
        {"16550A, FIFO on", pc::UartModel::k16550A, true},
        {"16550A, FIFO off", pc::UartModel::k16550A, false},
        {"8250", pc::UartModel::k8250, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chip);
        Boot(row.model);
        if (row.fifo) SetFifo(0x3F8, true, 8);
        Open();
        {
            // Between two of the handler's chances: the bytes wait in the chip and on the line.
            pc::InterruptsOff off;
            CallerSends("qiq");
            ASSERT_NE(com1->uart().Peek(pc::LSR) & pc::LSR_DR, 0);
            FlushInput(port);
        }
        pc::SleepUntilUs(pc::ClockNowUs() + 100'000);  // past any time-out
        EXPECT_EQ(ReceiveAll(), "");
        EXPECT_EQ(port->Overflows, 0);
        CallerSends("x");
        pc::SleepUntilUs(pc::ClockNowUs() + 100'000);
        EXPECT_EQ(ReceiveAll(), "x");
        PortOps.ClosePort(port);
        port = nullptr;
    }
}

TEST_F(UartOnChipTest, DroppingFlowControlReleasesACallerHeldOff) {
    Open(100, 100);
    PortOps.SetHardwareFlow(port, true, 20, 10, 0x02);
    PortOps.SetSoftwareFlow(port, true, 20, 10, kSwFlowSend);
    CallerSends(std::string(30, 'z'));
    EXPECT_FALSE(caller.rts());
    EXPECT_EQ(caller.TakeTransmitted(), "\x13");
    PortOps.SetHardwareFlow(port, false, 0, 0, 0);
    PortOps.SetSoftwareFlow(port, false, 0, 0, 0);
    EXPECT_TRUE(caller.rts());
    EXPECT_EQ(caller.TakeTransmitted(), "\x11");
}

TEST_F(UartOnChipTest, CtsHoldsSendingUntilItComesBack) {
    Open();
    PortOps.SetHardwareFlow(port, true, 0, 0, 0x08);
    ASSERT_EQ(PortStatus, 0);
    caller.SetCts(false);
    pc::InstructionBoundary();
    PortOps.SendChar(port, 'a');
    EXPECT_EQ(caller.TakeTransmitted(), "");
    EXPECT_EQ(PortOps.HardwareFlowState(port), 2);
    caller.SetCts(true);
    pc::InstructionBoundary();
    EXPECT_EQ(caller.TakeTransmitted(), "a");
    EXPECT_EQ(PortOps.HardwareFlowState(port), 1);
}

TEST_F(UartOnChipTest, ModemStatusKeepsItsDeltasUntilAMaskedRead) {
    Open();
    caller.SetCarrier(false);
    pc::InstructionBoundary();
    EXPECT_FALSE(CarrierDetect(port));
    EXPECT_EQ(ReadModemStatus(port, 0xF0) & pc::MSR_DDCD, pc::MSR_DDCD);
    EXPECT_EQ(ReadModemStatus(port, 0xF0) & pc::MSR_DDCD, 0);
}

TEST_F(UartOnChipTest, TheDriversOptionBitCannotBeSetOrCleared) {
    PortOps.OpenPort(port, 0, 2400, 0, 8, 1, 100, 100, 0x1077);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(port->Options, 0x0077);
    SetPortOption(port, 0x1000);
    EXPECT_EQ(port->Options, 0x0077);
}

TEST_F(UartOnChipTest, FullOpenSetsTheLineAndFollowsItsDtrOption) {
    PortOps.OpenPort(port, 0, 19200, 2, 7, 2, 100, 100, 0x0037);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(com1->uart().line_settings().bps(), 19200u);
    EXPECT_EQ(com1->uart().line_settings().parity(), 'E');
    EXPECT_FALSE(caller.dtr());
    EXPECT_FALSE(caller.rts());
    EXPECT_EQ(com1->uart().Peek(pc::MCR), pc::MCR_OUT2);
    PortOps.ClosePort(port);

    PortOps.OpenPort(port, 0, 200000, 0, 8, 1, 100, 100, 0x0077);
    EXPECT_EQ(PortStatus, kErrSpeed);
    EXPECT_EQ(port, nullptr);
    ExpectNothingTaken();
}

TEST_F(UartOnChipTest, A16550AKeepsItsFifoThroughOpenAndRestore) {
    struct Row {
        bool fifo_before;
        uint8_t saved_fifo_bits;
        bool fifo_after_restore;
    };
    const Row rows[] = {{true, 0xC0, true}, {false, 0x00, false}};
    for (const Row& row : rows) {
        Boot(pc::UartModel::k16550A);
        SetFifo(0x3F8, row.fifo_before, 4);
        Open();
        EXPECT_EQ(FifoEnabled(0x3F8), row.fifo_before);
        EXPECT_EQ(port->SavedState[6] & 0xC0, row.saved_fifo_bits);
        SetFifo(0x3F8, !row.fifo_before, 14);
        PortState state = port->SavedState;
        PortOps.RestorePortState(port, state);
        EXPECT_EQ(FifoEnabled(0x3F8), row.fifo_after_restore);
        PortOps.ClosePort(port);
    }
}

TEST_F(UartOnChipTest, IdentifiesEachChip) {
    struct Row {
        pc::UartModel model;
        uint8_t kind;
    };
    const Row rows[] = {{pc::UartModel::k8250, kUart8250B},
                        {pc::UartModel::k8250B, kUart8250B},
                        {pc::UartModel::k16450, kUart16450},
                        {pc::UartModel::k16550, kUart16550},
                        {pc::UartModel::k16550A, kUart16550A}};
    for (const Row& row : rows) {
        Boot(row.model);
        EXPECT_EQ(IdentifyUart(0x3F8, true), row.kind) << pc::TraitsOf(row.model).name;
        EXPECT_FALSE(FifoEnabled(0x3F8)) << pc::TraitsOf(row.model).name;
    }
    EXPECT_EQ(IdentifyUart(0x4220, true), kNoUart);  // COM5's address: no chip there
}

TEST_F(UartOnChipTest, Com3IsAtThePs2AddressOnAPs2AndWhereSetPortResourcesPutsIt) {
    machine_model = pc::MachineModel::Ps2;
    Boot(pc::UartModel::k16550A);
    PortOps.OpenPortAsFound(port, 2, 100, 100);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(port->BaseAddress, 0x3220);
    EXPECT_EQ(port->Irq, 3);
    EXPECT_EQ(port->Vector, 0x0B);
    PortOps.ClosePort(port);

    ExtraComChip isa_com3(0x3E8, 4);  // where this machine's board has none
    PortOps.SetPortResources(2, 0x3E8, 4, 0x0C);
    PortOps.OpenPortAsFound(port, 2, 100, 100);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(port->BaseAddress, 0x3E8);
    EXPECT_EQ(port->Irq, 4);
    EXPECT_EQ(port->Vector, 0x0C);
}

TEST_F(UartOnChipTest, Com3AndCom4FollowTheirModeAtOpen) {
    struct Row {
        pc::MachineModel machine;
        uint8_t mode;
        uint16_t com3_base, com4_base;
    };
    const Row rows[] = {
        {pc::MachineModel::At, kCom34ByMachine, 0x3E8, 0x2E8},
        {pc::MachineModel::Ps2, kCom34ByMachine, 0x3220, 0x3228},
        {pc::MachineModel::At, kCom34Standard, 0x3E8, 0x2E8},
        {pc::MachineModel::Ps2, kCom34Standard, 0x3E8, 0x2E8},
        {pc::MachineModel::At, kCom34Ps2, 0x3220, 0x3228},
    };
    for (const Row& row : rows) {
        machine_model = row.machine;
        Boot(pc::UartModel::k16550A);
        UartDriver.Com34 = row.mode;
        for (uint8_t com_index : {2, 3}) {
            PortOps.OpenPortAsFound(port, com_index, 100, 100);
            // Only the board's own addresses have a chip.
            const uint16_t base = com_index == 2 ? row.com3_base : row.com4_base;
            EXPECT_EQ(UartDriver.Base[com_index], base) << int(row.mode) << " " << int(com_index);
            PortOps.ClosePort(port);
        }
    }
}

TEST_F(UartOnChipTest, TheExitProcedureClosesAPortLeftOpen) {
    const pc::FarPtr host_vector{0x1234, 0x5678};
    pc::SetIntVec(0x0C, host_vector);
    Open();
    ClearPortOption(port, kOptHangUpAtClose);
    pc::RunProgram([] { pc::Halt(3); });
    EXPECT_EQ(OpenPorts[1], nullptr);
    EXPECT_EQ(SerialHeap.InUse, 0);
    EXPECT_EQ(pc::GetIntVec(0x0C), host_vector);
    EXPECT_TRUE(caller.dtr());
    port = nullptr;  // freed by the exit procedure
}

uint8_t ReadPicRegister(uint16_t command_port, uint8_t ocw3) {
    pc::OutPort(command_port, ocw3);
    return pc::InPort(command_port);
}

TEST_F(UartOnChipTest, AnIrqOnTheSecondControllerUnmasksTheCascadeAndEndsOnBoth) {
    PortOps.SetPortResources(0, 0, 10, 0);
    Open();
    EXPECT_EQ(port->Irq, 10);
    EXPECT_EQ(port->Vector, 0x72);
    EXPECT_EQ(port->Options & kOptSecondController, kOptSecondController);
    EXPECT_EQ(pc::InPort(pc::PIC2_DATA) & 0x04, 0);
    EXPECT_EQ(pc::InPort(pc::PIC1_DATA) & 0x04, 0);
    EXPECT_EQ(pc::GetIntVec(0x72), UartDriver.EntryAddress[0]);

    // A device raising IRQ 10 reaches the driver's entry through the cascade.
    pc::IrqSource irq10;
    irq10.Connect(10);
    {
        pc::InterruptsOff off;
        irq10.Drive(true);
        EXPECT_EQ(ReadPicRegister(pc::PIC2_COMMAND, pc::OCW3_READ_IRR) & 0x04, 0x04);
    }
    // Taken, and ended on the second controller and on the first.
    EXPECT_EQ(ReadPicRegister(pc::PIC2_COMMAND, pc::OCW3_READ_IRR), 0);
    EXPECT_EQ(ReadPicRegister(pc::PIC2_COMMAND, pc::OCW3_READ_ISR), 0);
    EXPECT_EQ(ReadPicRegister(pc::PIC1_COMMAND, pc::OCW3_READ_ISR), 0);

    PortOps.ClosePort(port);
    EXPECT_EQ(pc::InPort(pc::PIC2_DATA) & 0x04, 0x04);  // the mask stays set after the close
}

TEST_F(UartOnChipTest, DeactivateUnhooksAndMasksAndActivateTurnsItAllBackOn) {
    const pc::FarPtr host_vector{0x1234, 0x5678};
    pc::SetIntVec(0x0C, host_vector);
    Open();
    EXPECT_EQ(pc::InPort(pc::PIC1_DATA) & 0x10, 0);
    PortOps.DeactivatePort(port, true);
    EXPECT_EQ(pc::InPort(pc::PIC1_DATA) & 0x10, 0x10);
    EXPECT_EQ(pc::GetIntVec(0x0C), host_vector);
    EXPECT_EQ(com1->uart().Peek(pc::IER), 0);
    EXPECT_EQ(com1->uart().Peek(pc::MCR) & pc::MCR_OUT2, 0);
    CallerSends("held");
    EXPECT_EQ(port->InCount, 0);

    PortOps.ActivatePort(port, true);
    EXPECT_EQ(pc::InPort(pc::PIC1_DATA) & 0x10, 0);
    EXPECT_EQ(pc::GetIntVec(0x0C), UartDriver.EntryAddress[0]);
    EXPECT_EQ(com1->uart().Peek(pc::IER), 0x0D);
    EXPECT_EQ(com1->uart().Peek(pc::MCR) & pc::MCR_OUT2, pc::MCR_OUT2);
    CallerSends("again");
    // While inactive the chip held one byte and the line the rest; activating reads the
    // receive buffer away.
    EXPECT_EQ(ReceiveAll(), "eldagain");
}

// A chip whose transmitter takes its time: it passes the presence tests and keeps what is
// written, and each byte written to its holding register keeps the line status showing neither
// the holding register nor the transmitter empty for busy_us, until its timer says the byte
// is out. A stuck one shows them empty never.
class SlowTransmitter : public pc::IoDevice {
public:
    static constexpr int64_t kStuck = -1;
    SlowTransmitter(uint16_t base, int64_t busy_us)
        : base_(base),
          busy_us_(busy_us),
          busy_(busy_us == kStuck),
          sent_([this] { busy_ = false; }) {
        ports_ = pc::AttachIo(base, pc::kUartPortCount, this);
    }
    uint8_t ReadPort(uint16_t port) override {
        ++accesses_;
        switch (port - base_) {
            case pc::IER: return Dlab() ? dlm_ : ier_;
            case pc::IIR: return pc::IIR_NO_INT;
            case pc::LSR: return busy_ ? 0 : pc::LSR_THRE | pc::LSR_TEMT;
            case pc::MSR: return 0;
            case pc::RBR: return Dlab() ? dll_ : 0;
            default: return registers_[port - base_];
        }
    }
    void WritePort(uint16_t port, uint8_t value) override {
        ++accesses_;
        switch (port - base_) {
            case pc::THR:
                if (Dlab()) dll_ = value;
                else Transmit();
                break;
            case pc::IER: (Dlab() ? dlm_ : ier_) = value & pc::IER_MASK; break;
            case pc::MCR: registers_[pc::MCR] = value & pc::MCR_MASK; break;
            case pc::FCR: break;
            default: registers_[port - base_] = value; break;
        }
    }
    int accesses() const { return accesses_; }

private:
    bool Dlab() const { return (registers_[pc::LCR] & pc::LCR_DLAB) != 0; }
    void Transmit() {
        if (busy_us_ == kStuck) return;
        busy_ = true;
        sent_.ArmAt(pc::ClockNowUs() + busy_us_);
    }
    uint16_t base_;
    int64_t busy_us_;
    bool busy_;
    pc::DeviceTimer sent_;
    int accesses_ = 0;
    uint8_t registers_[8] = {0, 0, 0, pc::LCR_8N1, 0, 0, 0, 0};
    uint8_t ier_ = 0, dll_ = 12, dlm_ = 0;  // 9600 bps
    pc::IoPortRange ports_;
};

TEST_F(UartOnChipTest, WaitsForAStuckTransmitterEndOnTheVirtualClock) {
    SlowTransmitter stuck(0x4220, SlowTransmitter::kStuck);  // COM5
    // Two character times and a tick for each wait; before the open has read the speed, a
    // character time is taken at 10 bps.
    const int64_t tick_us = pc::kUsPerDay / pc::kTicksPerDay;
    const int64_t unknown_speed_us = 11 * 1000000 / 10;
    const int64_t at_9600_us = 11 * 1000000 / 9600;
    struct Row {
        const char* what;
        std::function<void()> wait;
        int waits;
        int64_t character_us;
    };
    const Row rows[] = {
        {"open (the line settings)", [&] { PortOps.OpenPortAsFound(port, 4, 100, 100); }, 1,
         unknown_speed_us},
        {"send", [&] { PortOps.SendChar(port, 'x'); }, 1, at_9600_us},
        {"break", [&] { PortOps.SendBreak(port); }, 3, at_9600_us},
    };
    for (const Row& row : rows) {
        const int64_t start = pc::ClockNowUs();
        row.wait();
        ASSERT_NE(port, nullptr) << row.what;
        EXPECT_EQ(PortStatus, 0) << row.what;
        const int64_t bound_us = 2 * row.character_us + tick_us;
        EXPECT_GE(pc::ClockNowUs() - start, row.waits * bound_us) << row.what;
        EXPECT_LE(pc::ClockNowUs() - start, row.waits * (bound_us + row.character_us)) << row.what;
    }
    EXPECT_EQ(port->Baud, 9600);
}

// Another device on IRQ 5, whose handler notes how many accesses the slow chip had seen when
// it ran.
struct NotingDevice {
    pc::IrqSource line;
    const SlowTransmitter* chip = nullptr;
    std::vector<int> chip_accesses_seen;
};
NotingDevice* noting_device = nullptr;

void NotingHandler(pc::Registers&) {
    noting_device->chip_accesses_seen.push_back(noting_device->chip->accesses());
    noting_device->line.Drive(false);
    pc::OutPort(pc::PIC1_COMMAND, pc::PIC_EOI);
}

// SendChar, SendBreak and GetLine from the chip wait for the transmitter with interrupts off. A
// request raised meanwhile is taken where the section ends, after the driver's last access to
// the chip there, not inside the wait; the wait still ends when the transmitter empties, or at
// its bound, two character times and a tick, when it never does.
TEST_F(UartOnChipTest, AWaitForTheTransmitterTakesNoInterruptInsideItsSection) {
    constexpr int64_t kBusyUs = 5000;
    constexpr int64_t kStuck = SlowTransmitter::kStuck;
    const int64_t character_us = 11 * 1000000 / 9600;
    const int64_t bound_us = 2 * character_us + pc::kUsPerDay / pc::kTicksPerDay;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    struct Row {
        const char* what;
        int64_t busy_us;
        std::function<void()> call;
        int waits;
    };
    const Row rows[] = {
        {"send", kBusyUs, [&] { PortOps.SendChar(port, 'x'); }, 1},
        {"send, stuck", kStuck, [&] { PortOps.SendChar(port, 'x'); }, 1},
        {"break", kBusyUs, [&] { PortOps.SendBreak(port); }, 2},
        {"break, stuck", kStuck, [&] { PortOps.SendBreak(port); }, 3},
        {"line settings", kBusyUs,
         [&] { PortOps.GetLine(port, baud, parity, data_bits, stop_bits, true); }, 1},
        {"line settings, stuck", kStuck,
         [&] { PortOps.GetLine(port, baud, parity, data_bits, stop_bits, true); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Boot(pc::UartModel::k16550A);
        SlowTransmitter chip(0x4220, row.busy_us);  // COM5
        PortOps.OpenPortAsFound(port, 4, 100, 100);
        ASSERT_NE(port, nullptr);
        NotingDevice other;
        other.chip = &chip;
        other.line.Connect(5);
        noting_device = &other;
        pc::SetIntVec(0x0D, NotingHandler);
        pc::OutPort(pc::PIC1_DATA, pc::InPort(pc::PIC1_DATA) & ~0x20);
        pc::OutPort(0x4220, 'p');  // the transmitter is busy as the operation starts
        const int64_t start = pc::ClockNowUs();
        pc::DeviceTimer request([&] { other.line.Drive(true); });
        request.ArmAt(start + 1000);

        row.call();
        EXPECT_EQ(PortStatus, 0);
        EXPECT_EQ(other.chip_accesses_seen, std::vector<int>{chip.accesses()});
        const int64_t each_us = row.busy_us == kStuck ? bound_us : row.busy_us;
        EXPECT_GE(pc::ClockNowUs() - start, row.waits * each_us);
        EXPECT_LE(pc::ClockNowUs() - start, row.waits * (each_us + character_us));
        PortOps.ClosePort(port);
        noting_device = nullptr;
    }
}

TEST_F(UartOnChipTest, InitUnitsStartsTheSerialUnitsWithTheUartDriverInstalled) {
    Boot(pc::UartModel::k16550A, false);
    InitUnits();
    Open();
    CallerSends("k");
    EXPECT_EQ(ReceiveAll(), "k");
    ClearPortOption(port, kOptHangUpAtClose);
    pc::RunProgram([] { pc::Halt(0); });
    EXPECT_EQ(OpenPorts[1], nullptr);
    EXPECT_EQ(SerialHeap.InUse, 0);
    EXPECT_TRUE(caller.dtr());
    port = nullptr;  // closed by the port layer's exit procedure
}

// A chip that answers a FIFO enable with bit 6 of the identification alone, as no member of
// the family does.
class OddFifoBits : public pc::IoDevice {
public:
    explicit OddFifoBits(uint16_t base) : base_(base) {
        ports_ = pc::AttachIo(base, pc::kUartPortCount, this);
    }
    uint8_t ReadPort(uint16_t port) override {
        switch (port - base_) {
            case pc::IIR: return fifo_ ? 0x41 : pc::IIR_NO_INT;
            case pc::SCR: return scratch_;
            default: return 0;
        }
    }
    void WritePort(uint16_t port, uint8_t value) override {
        if (port - base_ == pc::FCR) fifo_ = (value & pc::FCR_FIFO_ENABLE) != 0;
        if (port - base_ == pc::SCR) scratch_ = value;
    }
    bool fifo() const { return fifo_; }

private:
    uint16_t base_;
    bool fifo_ = false;
    uint8_t scratch_ = 0;
    pc::IoPortRange ports_;
};

TEST_F(UartDriverTest, FifoBitsThatNoChipAnswersCountAsNoFifo) {
    OddFifoBits chip(0x4220);
    EXPECT_EQ(IdentifyUart(0x4220, true), kUart16450);
    EXPECT_FALSE(chip.fifo());  // switched off again, as it was found
    EXPECT_FALSE(FifoEnabled(0x4220));
}

TEST_F(UartOnChipTest, SaveAndRestoreTouchOnlyThePortsOwnVector) {
    // COM5 set up on COM1's chip with IRQ 5: two table entries share the base.
    PortOps.SetPortResources(4, 0x3F8, 5, 0);
    const pc::FarPtr com1_host{0x1111, 0x0C0C}, com5_host{0x2222, 0x0D0D};
    pc::SetIntVec(0x0C, com1_host);
    pc::SetIntVec(0x0D, com5_host);
    PortOps.OpenPortAsFound(port, 4, 100, 100);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(pc::GetIntVec(0x0D), UartDriver.EntryAddress[0]);
    EXPECT_EQ(pc::GetIntVec(0x0C), com1_host);
    PortOps.ClosePort(port);
    EXPECT_EQ(pc::GetIntVec(0x0D), com5_host);
    EXPECT_EQ(pc::GetIntVec(0x0C), com1_host);
}

TEST_F(UartOnChipTest, BreakHoldsTheLineWhileAZeroByteGoesOutAndThenLetsGo) {
    Open();
    const uint8_t lcr = com1->uart().Peek(pc::LCR);
    PortOps.SendBreak(port);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(caller.TakeTransmitted(), std::string(1, '\0'));
    EXPECT_FALSE(caller.break_on());
    EXPECT_EQ(com1->uart().Peek(pc::LCR), lcr);
    EXPECT_TRUE(TransmitterEmpty(port));
}

// A caller who notes the blocks the chip hands over in one pass.
class BlockNoter : public pc::TestCallerLine {
public:
    void TransmitBlock(const uint8_t* values, std::size_t count) override {
        blocks.push_back(count);
        pc::TestCallerLine::TransmitBlock(values, count);
    }
    std::vector<std::size_t> blocks;
};

TEST_F(UartOnChipTest, WithItsFifoOnTheHandlerFillsTheTransmitFifoAtEachInterrupt) {
    BlockNoter line;
    com1->AttachLine(&line);
    SetFifo(0x3F8, true, 14);
    Open(100, 20);
    std::string sent;
    for (int i = 0; i < 21; ++i) sent += static_cast<char>('a' + i);
    for (char c : sent) PortOps.SendChar(port, static_cast<uint8_t>(c));
    // The first byte went at once; its interrupt waits for the end of the instruction, so the
    // rest wait in the ring, which they fill.
    EXPECT_EQ(line.TakeTransmitted(), "a");
    EXPECT_EQ(port->OutCount, 20);
    pc::InstructionBoundary();
    // After the first: sixteen, then the three up to the ring's end, then the last one alone.
    EXPECT_EQ(line.TakeTransmitted(), sent.substr(1));
    EXPECT_EQ(line.blocks, (std::vector<std::size_t>{1, 16, 3, 1}));
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_TRUE(port->TxIdle);
    EXPECT_FALSE(port->TxIntOn);
    EXPECT_EQ(com1->uart().Peek(pc::IER), 0x0D);
}

// A program that filled the ring between two boundaries and gives its time away: the
// transmitter's interrupt at that boundary makes room, and the time slice returns at once
// rather than sleeping until the next tick.
TEST_F(UartOnChipTest, AFullRingEmptiedWhileTimeIsGivenAwayEndsTheTimeSliceAtOnce) {
    SetFifo(0x3F8, true, 14);
    Open(100, 20);
    for (int i = 0; i < 21; ++i) PortOps.SendChar(port, 'x');
    ASSERT_FALSE(PortOps.TransmitReady(port));
    const int64_t start = pc::ClockNowUs();
    GiveTimeSlice();
    EXPECT_EQ(pc::ClockNowUs(), start);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_EQ(caller.TakeTransmitted(), std::string(21, 'x'));
}

}  // namespace
