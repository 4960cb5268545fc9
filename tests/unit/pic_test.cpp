#include "platform/pc/pic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/boot/system.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/irq_lines.h"
#include "platform/pc/memory.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/vectors.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace pc;

// --- scripts ---------------------------------------------------------------------------------
//
// A script is port writes and reads with the value expected, IRQ lines driven, and the CPU's
// acknowledge cycle with the vector expected (-1: none asked for). IRR and ISR steps read the
// register through OCW3. A failure names the script and the step.

enum class Do { Out, In, Line, Ack, Irr, Isr };
struct BusStep {
    Do what;
    int a;  // port, IRQ line, or the controller (0 master, 1 slave)
    int b;  // value written or expected, the line's level, or the vector
};
BusStep Out(uint16_t port, uint8_t value) { return {Do::Out, port, value}; }
BusStep In(uint16_t port, uint8_t expected) { return {Do::In, port, expected}; }
BusStep Raise(int irq) { return {Do::Line, irq, 1}; }
BusStep Lower(int irq) { return {Do::Line, irq, 0}; }
BusStep Ack(int vector) { return {Do::Ack, 0, vector}; }
BusStep MasterIrr(uint8_t expected) { return {Do::Irr, 0, expected}; }
BusStep SlaveIrr(uint8_t expected) { return {Do::Irr, 1, expected}; }
BusStep MasterIsr(uint8_t expected) { return {Do::Isr, 0, expected}; }
BusStep SlaveIsr(uint8_t expected) { return {Do::Isr, 1, expected}; }
BusStep Eoi(uint16_t command_port) { return Out(command_port, PIC_EOI); }

struct BusScript {
    const char* name;
    std::vector<BusStep> steps;
};

void RunBusScript(const BusScript& script) {
    testing_support::BootTestMachine();
    DisableInterrupts();  // the script plays the acknowledge cycle itself
    PicPair* pics = BoardInterruptControllers();
    ASSERT_NE(pics, nullptr);
    std::array<IrqSource, 16> sources;
    for (int irq = 0; irq < 16; ++irq) sources[static_cast<std::size_t>(irq)].Connect(irq);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i + 1);
        const BusStep& step = script.steps[i];
        const uint16_t command = step.a == 0 ? PIC1_COMMAND : PIC2_COMMAND;
        switch (step.what) {
            case Do::Out:
                OutPort(static_cast<uint16_t>(step.a), static_cast<uint8_t>(step.b));
                break;
            case Do::In: EXPECT_EQ(int{InPort(static_cast<uint16_t>(step.a))}, step.b); break;
            case Do::Line: sources[static_cast<std::size_t>(step.a)].Drive(step.b != 0); break;
            case Do::Ack:
                // The machine asks for a vector only while the INT output is high.
                EXPECT_EQ(pics->may_request(), step.b >= 0) << "INT output";
                EXPECT_EQ(pics->AcknowledgeVector(), step.b);
                break;
            case Do::Irr:
            case Do::Isr:
                OutPort(command, step.what == Do::Irr ? OCW3_READ_IRR : OCW3_READ_ISR);
                EXPECT_EQ(int{InPort(command)}, step.b) << (step.what == Do::Irr ? "IRR" : "ISR");
                break;
        }
    }
    EnableInterrupts();
}

TEST(Pic, Scripts) {
    const std::vector<BusScript> scripts = {
        {"as the BIOS leaves it: timer, keyboard and cascade unmasked",
         {In(PIC1_DATA, 0xF8), In(PIC2_DATA, 0xFF), MasterIrr(0), MasterIsr(0), Ack(-1)}},
        {"latched on the rising edge, served until the end of interrupt",
         {Out(PIC1_DATA, 0xD8), Raise(5), MasterIrr(0x20), MasterIsr(0x00), Ack(0x0D),
          MasterIrr(0x00),  // used up, although the line is still high
          MasterIsr(0x20), Eoi(PIC1_COMMAND), MasterIsr(0x00),
          Ack(-1),  // no new edge: nothing more
          Lower(5), Raise(5), Ack(0x0D)}},
        {"a request that goes away before it is served is withdrawn",
         {Out(PIC1_DATA, 0xF0), Raise(3), Lower(3), MasterIrr(0x00), Ack(-1)}},
        {"a masked request waits in IRR",
         {Raise(5), MasterIrr(0x20), Ack(-1), Out(PIC1_DATA, 0xD8), Ack(0x0D)}},
        {"masking a pending request takes the INT output down until it is unmasked",
         {Out(PIC1_DATA, 0xD8), Raise(5), Out(PIC1_DATA, 0xF8), Ack(-1), Out(PIC1_DATA, 0xD8),
          Ack(0x0D)}},
        {"fixed priority, and a higher line nests",
         {Out(PIC1_DATA, 0x00), Raise(4), Raise(3), Ack(0x0B),
          Ack(-1),  // IRQ 4 waits while 3 is served
          Raise(1), Ack(0x09), MasterIsr(0x0A),
          Eoi(PIC1_COMMAND),  // ends the highest in service: IRQ 1
          MasterIsr(0x08), Ack(-1), Eoi(PIC1_COMMAND), Ack(0x0C),
          Out(PIC1_COMMAND, PIC_SPECIFIC_EOI | 4), MasterIsr(0x00)}},
        {"the slave cascades on IRQ 2",
         {Out(PIC1_DATA, 0xF0), Out(PIC2_DATA, 0xF3), Raise(10), SlaveIrr(0x04),
          MasterIrr(0x04),  // the slave's output on the cascade line
          Raise(3),
          Ack(0x72),  // IRQ 2's priority: above IRQ 3
          MasterIsr(0x04), SlaveIsr(0x04), Raise(11),
          Ack(-1),  // the cascade is in service
          Eoi(PIC2_COMMAND),
          Ack(-1),  // until the master's end of interrupt too
          Eoi(PIC1_COMMAND), Ack(0x73), Eoi(PIC2_COMMAND), Eoi(PIC1_COMMAND), Ack(0x0B)}},
        {"the bus's IRQ 2 arrives as IRQ 9",
         {Out(PIC2_DATA, 0xFD), Raise(2), SlaveIrr(0x02), Ack(0x71)}},
        {"the initialisation sequence: vectors 20h and 28h, the mask cleared",
         {Out(PIC1_COMMAND, ICW1_INIT | ICW1_IC4), Out(PIC1_DATA, 0x20), Out(PIC1_DATA, 0x04),
          Out(PIC1_DATA, ICW4_UPM), Out(PIC2_COMMAND, ICW1_INIT | ICW1_IC4), Out(PIC2_DATA, 0x28),
          Out(PIC2_DATA, 0x02), Out(PIC2_DATA, ICW4_UPM), In(PIC1_DATA, 0x00), In(PIC2_DATA, 0x00),
          Out(PIC1_DATA, 0xFB),  // after the sequence the data port is the mask again
          In(PIC1_DATA, 0xFB), Out(PIC1_DATA, 0x00), Raise(3), Raise(12), Ack(0x2C),
          Eoi(PIC2_COMMAND), Eoi(PIC1_COMMAND), Ack(0x23)}},
        {"an input already high when ICW1 comes must rise again",
         {Raise(4), Out(PIC1_COMMAND, ICW1_INIT | ICW1_IC4), Out(PIC1_DATA, 0x08),
          Out(PIC1_DATA, 0x04), Out(PIC1_DATA, ICW4_UPM), Ack(-1), Lower(4), Raise(4), Ack(0x0C)}},
        {"single mode without ICW3, automatic end of interrupt",
         {Out(PIC1_COMMAND, ICW1_INIT | ICW1_SNGL | ICW1_IC4), Out(PIC1_DATA, 0x50),
          Out(PIC1_DATA, ICW4_UPM | ICW4_AEOI), Raise(6), Ack(0x56), MasterIsr(0x00)}},
    };
    for (const BusScript& script : scripts) RunBusScript(script);
}

TEST(Pic, IrqsMapToTheirVectors) {
    struct Case {
        int irq;
        int vector;
    };
    for (const Case& c : {Case{0, 0x08}, Case{3, 0x0B}, Case{4, 0x0C}, Case{7, 0x0F}, Case{8, 0x70},
                          Case{10, 0x72}, Case{15, 0x77}}) {
        const auto eoi = c.irq >= 8 ? std::vector<BusStep>{Eoi(PIC2_COMMAND), Eoi(PIC1_COMMAND)}
                                    : std::vector<BusStep>{Eoi(PIC1_COMMAND)};
        BusScript script{
            "IRQ to vector",
            {Out(PIC1_DATA, 0x00), Out(PIC2_DATA, 0x00), Raise(c.irq), Ack(c.vector), Ack(-1)}};
        script.steps.insert(script.steps.end(), eoi.begin(), eoi.end());
        script.steps.push_back(MasterIsr(0));
        script.steps.push_back(SlaveIsr(0));
        SCOPED_TRACE(c.irq);
        RunBusScript(script);
    }
}

// --- the chips on their lines ----------------------------------------------------------------

// The COM ports of a freshly booted machine, reached through the port bus, with a test caller
// on COM1. The interrupt flag is off unless a test delivers, so that the controller's
// registers can be watched.
class ComPortTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        pics = BoardInterruptControllers();
        ASSERT_NE(pics, nullptr);
        DisableInterrupts();
        BoardComPort(1)->AttachLine(&caller);
        Unmask(4);
    }
    void TearDown() override { EnableInterrupts(); }

    static uint8_t ReadMasterIrr() {
        OutPort(PIC1_COMMAND, OCW3_READ_IRR);
        return InPort(PIC1_COMMAND);
    }
    static void Unmask(int irq) {
        OutPort(PIC1_DATA, static_cast<uint8_t>(InPort(PIC1_DATA) & ~(1 << irq)));
    }

    PicPair* pics = nullptr;
    TestCallerLine caller;
};

TEST_F(ComPortTest, TheBoardsPortsAndTheBiosTable) {
    struct Case {
        int number;
        uint16_t base;
        int irq;
    };
    for (const Case& c :
         {Case{1, 0x3F8, 4}, Case{2, 0x2F8, 3}, Case{3, 0x3E8, 4}, Case{4, 0x2E8, 3}}) {
        SCOPED_TRACE(c.number);
        ComPort* port = BoardComPort(c.number);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(port->attached());
        EXPECT_EQ(port->base(), c.base);
        EXPECT_EQ(port->irq(), c.irq);
        EXPECT_EQ(
            PeekWord(bda::kSegment, static_cast<uint16_t>(bda::kComBase + 2 * (c.number - 1))),
            c.base);
        OutPort(c.base + SCR, 0xA5);
        EXPECT_EQ(InPort(c.base + SCR), 0xA5);
        EXPECT_EQ(InPort(c.base + MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
        // Nothing attached but COM1's caller: no carrier.
        EXPECT_EQ(InPort(c.base + MSR) & MSR_DCD, c.number == 1 ? MSR_DCD : 0);
    }
    EXPECT_EQ(BoardComPort(5), nullptr);
    EXPECT_EQ(PeekWord(bda::kSegment, bda::kEquipment) & 0x0E00, 4 << 9);  // four serial ports
}

TEST_F(ComPortTest, OnAPs2Com3AndCom4AreAt3220hAnd3228hOnIrq3) {
    testing_support::BootTestMachine({.model = MachineModel::Ps2});
    EXPECT_EQ(BoardComPort(3)->base(), 0x3220);
    EXPECT_EQ(BoardComPort(3)->irq(), 3);
    EXPECT_EQ(BoardComPort(4)->base(), 0x3228);
    EXPECT_EQ(BoardComPort(4)->irq(), 3);
    EXPECT_EQ(PeekWord(bda::kSegment, bda::kComBase + 4), 0x3220);
    OutPort(0x3227, 0x5A);
    EXPECT_EQ(InPort(0x3227), 0x5A);
    EXPECT_EQ(InPort(0x3EF), 0xFF);  // nothing at the standard COM3 now
}

TEST_F(ComPortTest, Com1AndCom3ShareIrq4AsTheOrOfTheirLines) {
    OutPort(0x3F8 + IER, IER_ETBEI);
    EXPECT_TRUE(IrqLineHigh(4));
    OutPort(0x3E8 + IER, IER_ETBEI);
    InPort(0x3F8 + IIR);  // COM1's THRE cleared: COM3 still holds the line
    EXPECT_TRUE(IrqLineHigh(4));
    InPort(0x3E8 + IIR);
    EXPECT_FALSE(IrqLineHigh(4));
}

TEST_F(ComPortTest, Out2GatesTheRequestToTheController) {
    OutPort(0x3F8 + MCR, MCR_DTR | MCR_RTS);
    OutPort(0x3F8 + IER, IER_ERBFI);
    caller.Send("x");
    EXPECT_FALSE(IrqLineHigh(4));
    EXPECT_EQ(ReadMasterIrr(), 0x00);
    OutPort(0x3F8 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(ReadMasterIrr(), 0x10);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0C);
}

TEST_F(ComPortTest, TheCharacterTimeOutRunsOnTheMachinesTimer) {
    OutPort(0x3F8 + FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_14);
    OutPort(0x3F8 + IER, IER_ERBFI);
    caller.Send("abc");
    EXPECT_EQ(ReadMasterIrr(), 0x00);
    AdvanceVirtualClock(4 * 87 + 1);  // four characters at 115200 bps
    InstructionBoundary();
    EXPECT_EQ(ReadMasterIrr(), 0x10);
    EXPECT_EQ(InPort(0x3F8 + IIR), IIR_CTI | IIR_FIFO_ENABLED);
}

// The edge latching is why a UART driver toggles IER at the end of its handler: a cause still
// pending keeps the line high, so the controller sees no new edge and never asks again.
// This handler serves one cause per entry, then ends the interrupt.
bool toggle_ier = false;
std::vector<uint8_t> causes_served;

void OneCauseHandler(Registers&) {
    const uint8_t iir = InPort(0x3F8 + IIR);
    causes_served.push_back(iir & IIR_ID);
    if ((iir & IIR_ID) == IIR_RDA) InPort(0x3F8 + RBR);
    if ((iir & IIR_ID) == IIR_MSI) InPort(0x3F8 + MSR);
    OutPort(PIC1_COMMAND, PIC_EOI);
    if (toggle_ier) {
        const uint8_t ier = InPort(0x3F8 + IER);
        OutPort(0x3F8 + IER, 0);
        OutPort(0x3F8 + IER, ier);
    }
}

TEST_F(ComPortTest, ASecondCauseIsMissedWithoutTheIerToggle) {
    for (bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "with the toggle" : "without it");
        testing_support::BootTestMachine();
        BoardComPort(1)->AttachLine(&caller);
        Unmask(4);
        SetIntVec(0x0C, OneCauseHandler);
        toggle_ier = toggle;
        causes_served.clear();
        caller.SetCarrier(true);
        caller.Send("a");
        caller.SetCarrier(false);  // received data and a modem status change, both pending
        OutPort(0x3F8 + IER, IER_ERBFI | IER_EDSSI);  // delivered after this instruction
        if (toggle) {
            EXPECT_EQ(causes_served, (std::vector<uint8_t>{IIR_RDA, IIR_MSI}));
            EXPECT_FALSE(IrqLineHigh(4));
        } else {
            EXPECT_EQ(causes_served, std::vector<uint8_t>{IIR_RDA});
            EXPECT_TRUE(IrqLineHigh(4));  // the modem status still asks, unheard
            EXPECT_EQ(InPort(0x3F8 + IIR), IIR_MSI);
        }
        InstructionBoundary();
        EXPECT_EQ(causes_served.size(), toggle ? 2u : 1u);
    }
}

// --- settings --------------------------------------------------------------------------------

TEST(ComSettings, TheUartModelAndSpeedOfEachPort) {
    MachineSettings settings;
    ASSERT_TRUE(
        ReadSettings({"TAVRIN_COM2_UART=8250", "TAVRIN_COM4_UART=16550", "TAVRIN_COM1_SPEED=2400"},
                     "korvail", &settings));
    EXPECT_EQ(settings.com[0].uart, UartModel::k16550A);
    EXPECT_EQ(settings.com[0].speed_bps, 2400u);
    EXPECT_EQ(settings.com[1].uart, UartModel::k8250);
    EXPECT_EQ(settings.com[3].uart, UartModel::k16550);
    EXPECT_EQ(settings.com[2].speed_bps, 115200u);
    for (const char* bad : {"TAVRIN_COM1_UART=16650", "TAVRIN_COM3_SPEED=fast",
                            "TAVRIN_COM3_SPEED=230400", "TAVRIN_COM3_SPEED=5"}) {
        MachineSettings unchanged;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadSettings({bad}, "korvail", &unchanged)) << bad;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot use"), std::string::npos);
    }
}

TEST(ComSettings, TheBootedChipsAreTheModelsChosen) {
    testing_support::MachineOptions options;
    MachineSettings settings;
    ASSERT_TRUE(
        ReadSettings({"TAVRIN_COM2_UART=8250B", "TAVRIN_COM1_SPEED=9600"}, "korvail", &settings));
    settings.console = ConsoleKind::None;
    settings.virtual_clock = true;
    settings.virtual_start_us = options.clock_us;
    BootMachine(settings, {}, {});
    EXPECT_EQ(BoardComPort(1)->uart().model(), UartModel::k16550A);
    EXPECT_EQ(BoardComPort(2)->uart().model(), UartModel::k8250B);
    OutPort(0x2F8 + SCR, 0xF0);
    EXPECT_EQ(InPort(0x2F8 + SCR), 0xFF);  // the 8250B has no scratch register
    OutPort(0x3F8 + LCR, LCR_DLAB | LCR_8N1);
    EXPECT_EQ(InPort(0x3F8 + DLL), 12);
    OutPort(0x3F8 + LCR, LCR_8N1);
}

}  // namespace
