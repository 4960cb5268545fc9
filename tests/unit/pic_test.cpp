#include "platform/pic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/machine.h"
#include "platform/serial_line.h"
#include "platform/system.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace pc;

// The 8259 pair and the COM ports of a freshly booted machine, reached through the port bus.
// The interrupt flag is off unless a test delivers, so that the registers can be watched; a
// test plays the CPU's acknowledge cycle itself.
class PicTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        pics = BoardInterruptControllers();
        ASSERT_NE(pics, nullptr);
        DisableInterrupts();
    }
    void TearDown() override { EnableInterrupts(); }

    uint8_t MasterIrr() { return ReadCommandPort(PIC1_COMMAND, OCW3_READ_IRR); }
    uint8_t MasterIsr() { return ReadCommandPort(PIC1_COMMAND, OCW3_READ_ISR); }
    uint8_t SlaveIrr() { return ReadCommandPort(PIC2_COMMAND, OCW3_READ_IRR); }
    uint8_t SlaveIsr() { return ReadCommandPort(PIC2_COMMAND, OCW3_READ_ISR); }
    static uint8_t ReadCommandPort(uint16_t port, uint8_t ocw3) {
        OutPort(port, ocw3);
        return InPort(port);
    }
    void Unmask(int irq) {
        const uint16_t port = irq < 8 ? PIC1_DATA : PIC2_DATA;
        OutPort(port, static_cast<uint8_t>(InPort(port) & ~(1 << (irq & 7))));
    }

    PicPair* pics = nullptr;
};

TEST_F(PicTest, BootsAsTheBiosLeavesIt) {
    EXPECT_EQ(InPort(PIC1_DATA), 0xF8);  // timer, keyboard and cascade unmasked
    EXPECT_EQ(InPort(PIC2_DATA), 0xFF);
    EXPECT_EQ(MasterIrr(), 0x00);
    EXPECT_EQ(MasterIsr(), 0x00);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);
}

TEST_F(PicTest, IrqsMapToTheirVectors) {
    struct Case {
        int irq;
        int vector;
    };
    for (const Case& c : {Case{0, 0x08}, Case{3, 0x0B}, Case{4, 0x0C}, Case{7, 0x0F}, Case{8, 0x70},
                          Case{10, 0x72}, Case{15, 0x77}}) {
        SCOPED_TRACE(c.irq);
        Unmask(c.irq);
        IrqSource source;
        source.Connect(c.irq);
        source.Drive(true);
        EXPECT_EQ(pics->AcknowledgeVector(), c.vector);
        EXPECT_EQ(pics->AcknowledgeVector(), -1);  // asked once
        if (c.irq >= 8) OutPort(PIC2_COMMAND, PIC_EOI);
        OutPort(PIC1_COMMAND, PIC_EOI);
        EXPECT_EQ(MasterIsr(), 0x00);
        EXPECT_EQ(SlaveIsr(), 0x00);
    }
}

TEST_F(PicTest, TheRequestIsLatchedOnTheRisingEdgeAndServedUntilEndOfInterrupt) {
    Unmask(5);
    IrqSource source;
    source.Connect(5);
    source.Drive(true);
    EXPECT_EQ(MasterIrr(), 0x20);
    EXPECT_EQ(MasterIsr(), 0x00);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0D);
    EXPECT_EQ(MasterIrr(), 0x00);  // used up, although the line is still high
    EXPECT_EQ(MasterIsr(), 0x20);
    OutPort(PIC1_COMMAND, PIC_EOI);
    EXPECT_EQ(MasterIsr(), 0x00);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);  // no new edge: nothing more
    source.Drive(false);
    source.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0D);
}

TEST_F(PicTest, TheBussIrq2ArrivesAsIrq9) {
    Unmask(9);
    IrqSource irq2;
    irq2.Connect(2);
    irq2.Drive(true);
    EXPECT_EQ(SlaveIrr(), 0x02);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x71);
}

TEST_F(PicTest, ARequestThatGoesAwayBeforeItIsServedIsWithdrawn) {
    Unmask(3);
    IrqSource source;
    source.Connect(3);
    source.Drive(true);
    source.Drive(false);
    EXPECT_EQ(MasterIrr(), 0x00);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);
}

TEST_F(PicTest, AMaskedRequestWaitsInIrr) {
    IrqSource source;
    source.Connect(5);
    source.Drive(true);
    EXPECT_EQ(MasterIrr(), 0x20);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);
    Unmask(5);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0D);
}

TEST_F(PicTest, FixedPriorityAndNesting) {
    OutPort(PIC1_DATA, 0x00);
    IrqSource irq1, irq3, irq4;
    irq1.Connect(1);
    irq3.Connect(3);
    irq4.Connect(4);
    irq4.Drive(true);
    irq3.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0B);  // the lower line first
    EXPECT_EQ(pics->AcknowledgeVector(), -1);    // IRQ 4 waits while 3 is served
    irq1.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x09);  // a higher one nests
    EXPECT_EQ(MasterIsr(), 0x0A);
    OutPort(PIC1_COMMAND, PIC_EOI);  // ends the highest in service: IRQ 1
    EXPECT_EQ(MasterIsr(), 0x08);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);
    OutPort(PIC1_COMMAND, PIC_EOI);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0C);
    OutPort(PIC1_COMMAND, PIC_SPECIFIC_EOI | 4);
    EXPECT_EQ(MasterIsr(), 0x00);
}

TEST_F(PicTest, TheSlaveCascadesOnIrq2) {
    Unmask(10);
    IrqSource irq10, irq11, irq3;
    irq10.Connect(10);
    irq11.Connect(11);
    irq3.Connect(3);
    Unmask(11);
    Unmask(3);
    irq10.Drive(true);
    EXPECT_EQ(SlaveIrr(), 0x04);
    EXPECT_EQ(MasterIrr(), 0x04);  // the slave's output on the cascade line
    irq3.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x72);  // IRQ 2's priority: above IRQ 3
    EXPECT_EQ(MasterIsr(), 0x04);
    EXPECT_EQ(SlaveIsr(), 0x04);
    irq11.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);  // the cascade is in service
    OutPort(PIC2_COMMAND, PIC_EOI);
    EXPECT_EQ(pics->AcknowledgeVector(), -1);  // until the master's end of interrupt too
    OutPort(PIC1_COMMAND, PIC_EOI);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x73);
    OutPort(PIC2_COMMAND, PIC_EOI);
    OutPort(PIC1_COMMAND, PIC_EOI);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0B);
}

// The machine asks the pair for a vector only while its INT output is high: the output must
// be high whenever a vector is there to acknowledge, and low again once none is.
TEST_F(PicTest, TheIntOutputIsHighExactlyWhileAVectorIsPending) {
    IrqSource irq3, irq5, irq10;
    irq3.Connect(3);
    irq5.Connect(5);
    irq10.Connect(10);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool high;
        int vector;  // acknowledged after the step while the output is high
    };
    const Step steps[] = {
        {"boot", [] {}, false, -1},
        {"IRQ 5 rises, masked", [&] { irq5.Drive(true); }, false, -1},
        {"IRQ 5 unmasked", [&] { Unmask(5); }, true, 0x0D},
        {"IRQ 5 in service", [] {}, false, -1},
        {"IRQ 3 rises, masked", [&] { irq3.Drive(true); }, false, -1},
        {"IRQ 3 unmasked: it nests", [&] { Unmask(3); }, true, 0x0B},
        {"IRQ 3 ends", [] { OutPort(PIC1_COMMAND, PIC_EOI); }, false, -1},
        {"IRQ 5 ends", [] { OutPort(PIC1_COMMAND, PIC_EOI); }, false, -1},
        {"a new edge on IRQ 5",
         [&] {
             irq5.Drive(false);
             irq5.Drive(true);
         },
         true, -1},
        {"masked again", [] { OutPort(PIC1_DATA, InPort(PIC1_DATA) | 0x20); }, false, -1},
        {"IRQ 10 through the cascade",
         [&] {
             Unmask(10);
             irq10.Drive(true);
         },
         true, 0x72},
        {"the slave's end of interrupt", [] { OutPort(PIC2_COMMAND, PIC_EOI); }, false, -1},
        {"the master's", [] { OutPort(PIC1_COMMAND, PIC_EOI); }, false, -1},
        {"IRQ 5 unmasked, its request kept", [&] { Unmask(5); }, true, 0x0D},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(pics->may_request(), step.high);
        if (!step.high) {
            EXPECT_EQ(pics->AcknowledgeVector(), -1);
        } else if (step.vector >= 0) {
            EXPECT_EQ(pics->AcknowledgeVector(), step.vector);
        }
    }
}

TEST_F(PicTest, TheInitialisationSequenceIsAccepted) {
    // The master moved to vectors 20h-27h, the slave to 28h-2Fh, as a protected-mode system
    // would; ICW1 clears the mask.
    const std::vector<std::pair<uint16_t, uint8_t>> sequence = {
        {PIC1_COMMAND, ICW1_INIT | ICW1_IC4},
        {PIC1_DATA, 0x20},
        {PIC1_DATA, 0x04},
        {PIC1_DATA, ICW4_UPM},
        {PIC2_COMMAND, ICW1_INIT | ICW1_IC4},
        {PIC2_DATA, 0x28},
        {PIC2_DATA, 0x02},
        {PIC2_DATA, ICW4_UPM},
    };
    for (const auto& [port, value] : sequence) OutPort(port, value);
    EXPECT_EQ(InPort(PIC1_DATA), 0x00);
    EXPECT_EQ(InPort(PIC2_DATA), 0x00);
    OutPort(PIC1_DATA, 0xFB);  // after the sequence the data port is the mask again
    EXPECT_EQ(InPort(PIC1_DATA), 0xFB);
    OutPort(PIC1_DATA, 0x00);
    IrqSource irq3, irq12;
    irq3.Connect(3);
    irq12.Connect(12);
    irq3.Drive(true);
    irq12.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x2C);
    OutPort(PIC2_COMMAND, PIC_EOI);
    OutPort(PIC1_COMMAND, PIC_EOI);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x23);
}

TEST_F(PicTest, AutomaticEndOfInterruptAndSingleMode) {
    for (const auto& [port, value] :
         std::vector<std::pair<uint16_t, uint8_t>>{{PIC1_COMMAND, ICW1_INIT | ICW1_SNGL | ICW1_IC4},
                                                   {PIC1_DATA, 0x50},  // no ICW3 in single mode
                                                   {PIC1_DATA, ICW4_UPM | ICW4_AEOI}}) {
        OutPort(port, value);
    }
    IrqSource irq6;
    irq6.Connect(6);
    irq6.Drive(true);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x56);
    EXPECT_EQ(MasterIsr(), 0x00);
}

// --- the chips on their lines ----------------------------------------------------------------

class ComPortTest : public PicTest {
protected:
    void SetUp() override {
        PicTest::SetUp();
        BoardComPort(1)->AttachLine(&caller);
        Unmask(4);
    }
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
    EXPECT_EQ(MasterIrr(), 0x00);
    OutPort(0x3F8 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(MasterIrr(), 0x10);
    EXPECT_EQ(pics->AcknowledgeVector(), 0x0C);
}

TEST_F(ComPortTest, TheCharacterTimeOutRunsOnTheMachinesTimer) {
    OutPort(0x3F8 + FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_14);
    OutPort(0x3F8 + IER, IER_ERBFI);
    caller.Send("abc");
    EXPECT_EQ(MasterIrr(), 0x00);
    AdvanceVirtualClock(4 * 87 + 1);  // four characters at 115200 bps
    InstructionBoundary();
    EXPECT_EQ(MasterIrr(), 0x10);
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
