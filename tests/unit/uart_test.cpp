#include "platform/pc/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/serial_line.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace pc;

// --- the harness ----------------------------------------------------------------------------
//
// A script is a list of steps on one chip with a test caller on its line: register reads with
// the value expected, register writes, and what the caller does. After each step the chip's
// interrupt line may be checked. A failure names the script and the step.

struct FakePins : UartPins {
    bool irq = false;
    int rising_edges = 0;
    int64_t timeout_at_us = 0;  // 0: not armed
    void DriveIrq(bool high) override {
        if (high && !irq) ++rising_edges;
        irq = high;
    }
    void ArmCharacterTimeout(int64_t clock_us) override { timeout_at_us = clock_us; }
    void CancelCharacterTimeout() override { timeout_at_us = 0; }
};

enum class Irq { Any, Low, High };
enum class Act { Write, Read, Send, SendWithErrors, Carrier, Cts, Ring, WaitUs };

struct Step {
    Act act;
    uint16_t reg = 0;
    int value = 0;  // written, expected, a modem input's level, or microseconds to wait
    Irq irq = Irq::Any;
    std::string bytes = {};
};

Step W(uint16_t reg, uint8_t value, Irq irq = Irq::Any) { return {Act::Write, reg, value, irq}; }
Step R(uint16_t reg, uint8_t expected, Irq irq = Irq::Any) {
    return {Act::Read, reg, expected, irq};
}
Step Send(std::string bytes, Irq irq = Irq::Any) { return {Act::Send, 0, 0, irq, bytes}; }
// A character the receiver found errors in (LSR_PE, LSR_FE, LSR_BI).
Step SendWithErrors(uint8_t value, uint8_t errors) { return {Act::SendWithErrors, errors, value}; }
Step Carrier(bool on, Irq irq = Irq::Any) { return {Act::Carrier, 0, on, irq}; }
Step Cts(bool on, Irq irq = Irq::Any) { return {Act::Cts, 0, on, irq}; }
Step Ring(bool on, Irq irq = Irq::Any) { return {Act::Ring, 0, on, irq}; }
// Moves the virtual clock on and serves the character time-out if it is due, as the board does.
Step WaitUs(int us, Irq irq = Irq::Any) { return {Act::WaitUs, 0, us, irq}; }

struct Script {
    const char* name;
    std::vector<Step> steps;
    UartModel model = UartModel::k16550A;
};

class UartRig {
public:
    explicit UartRig(UartModel model, uint32_t speed_bps = 115200) : uart(model, speed_bps, &pins) {
        uart.AttachLine(&caller);
    }
    void Run(const Script& script) {
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << script.name << ", step " << i + 1);
            RunStep(script.steps[i]);
        }
    }
    void RunStep(const Step& step) {
        switch (step.act) {
            case Act::Write: uart.Write(step.reg, static_cast<uint8_t>(step.value)); break;
            case Act::Read:
                EXPECT_EQ(int{uart.Read(step.reg)}, step.value) << "register " << step.reg;
                break;
            case Act::Send: caller.Send(step.bytes); break;
            case Act::SendWithErrors:
                caller.SendChar(
                    LineChar{static_cast<uint8_t>(step.value), static_cast<uint8_t>(step.reg)});
                break;
            case Act::Carrier: caller.SetCarrier(step.value != 0); break;
            case Act::Cts: caller.SetCts(step.value != 0); break;
            case Act::Ring: caller.SetRing(step.value != 0); break;
            case Act::WaitUs:
                AdvanceVirtualClock(step.value);
                while (pins.timeout_at_us != 0 && ClockNowUs() >= pins.timeout_at_us) {
                    pins.timeout_at_us = 0;
                    uart.CharacterTimeoutDue();
                }
                break;
        }
        if (step.irq != Irq::Any) {
            EXPECT_EQ(pins.irq, step.irq == Irq::High) << "IRQ line";
        }
    }

    FakePins pins;
    TestCallerLine caller;
    Uart uart;
};

class UartTest : public testing_support::MachineTest {};

void RunScripts(const std::vector<Script>& scripts) {
    for (const Script& script : scripts) {
        UartRig rig(script.model);
        rig.Run(script);
    }
}

constexpr uint8_t kNoInt = IIR_NO_INT;
constexpr uint8_t kFifo = IIR_FIFO_ENABLED;

// --- start-up --------------------------------------------------------------------------------

TEST_F(UartTest, StartsAsTheHostLeftThePort) {
    UartRig rig(UartModel::k16550A, 19200);
    rig.Run({"host state",
             {R(IER, 0x00), R(IIR, kNoInt), R(LCR, LCR_8N1), R(MCR, MCR_DTR | MCR_RTS | MCR_OUT2),
              R(LSR, LSR_THRE | LSR_TEMT),
              R(MSR, MSR_CTS | MSR_DSR | MSR_DCD),  // no deltas for what was there at the start
              W(LCR, LCR_DLAB | LCR_8N1), R(DLL, 6), R(DLM, 0), W(LCR, LCR_8N1)}});
    EXPECT_TRUE(rig.caller.dtr());
    EXPECT_TRUE(rig.caller.rts());
    EXPECT_EQ(rig.caller.settings().bps(), 19200u);
    EXPECT_EQ(rig.caller.settings().data_bits(), 8);
    EXPECT_EQ(rig.caller.settings().parity(), 'N');
    EXPECT_EQ(rig.caller.settings().stop_half_bits(), 2);
    EXPECT_FALSE(rig.pins.irq);
}

TEST_F(UartTest, WithNothingAttachedThereIsNoCarrier) {
    FakePins pins;
    Uart uart(UartModel::k16450, 115200, &pins);
    EXPECT_EQ(uart.Read(MSR), 0x00);
    uart.Write(THR, 'x');  // goes nowhere
    EXPECT_EQ(uart.Read(LSR), LSR_THRE | LSR_TEMT);
}

TEST_F(UartTest, TheLineHearsTheSettingsWhenDlabIsCleared) {
    UartRig rig(UartModel::k16450);
    rig.Run({"7E2 at 2400",
             {W(LCR, LCR_DLAB), W(DLL, 0x30), W(DLM, 0x00), R(DLL, 0x30),
              W(LCR, LCR_WLS_7 | LCR_PEN | LCR_EPS | LCR_STB), R(RBR, 0x00)}});
    EXPECT_EQ(rig.caller.settings().bps(), 2400u);
    EXPECT_EQ(rig.caller.settings().data_bits(), 7);
    EXPECT_EQ(rig.caller.settings().parity(), 'E');
    EXPECT_EQ(rig.caller.settings().stop_half_bits(), 4);
    rig.uart.Write(LCR, LCR_SBRK | LCR_WLS_7);
    EXPECT_TRUE(rig.caller.break_on());
}

// --- interrupts ------------------------------------------------------------------------------

TEST_F(UartTest, InterruptIdentificationFollowsThePriorities) {
    RunScripts({
        {"line status, then data, then THR empty, then modem status",
         {Carrier(false), SendWithErrors('e', LSR_FE), W(IER, IER_MASK, Irq::High), R(IIR, IIR_RLS),
          R(LSR, LSR_DR | LSR_FE | LSR_THRE | LSR_TEMT), R(IIR, IIR_RDA), R(RBR, 'e', Irq::High),
          R(IIR, IIR_THRE), R(IIR, IIR_MSI), R(MSR, MSR_CTS | MSR_DSR | MSR_DDCD, Irq::Low),
          R(IIR, kNoInt)}},
        {"data, THR empty and modem status at once",
         {Carrier(false), Send("A"), W(IER, IER_MASK, Irq::High), R(IIR, IIR_RDA), R(RBR, 'A'),
          R(IIR, IIR_THRE), R(IIR, IIR_MSI), R(MSR, MSR_CTS | MSR_DSR | MSR_DDCD),
          R(IIR, kNoInt, Irq::Low)}},
        {"only enabled causes count",
         {Send("A"), Carrier(false), W(IER, IER_EDSSI, Irq::High), R(IIR, IIR_MSI),
          W(IER, 0x00, Irq::Low), R(IIR, kNoInt), R(MSR, MSR_CTS | MSR_DSR | MSR_DDCD),
          W(IER, IER_ERBFI, Irq::High), R(IIR, IIR_RDA), R(RBR, 'A', Irq::Low)}},
        {"IER reads back its low four bits", {W(IER, 0xFF), R(IER, 0x0F)}},
    });
}

TEST_F(UartTest, LineStatusComesFirstAndClearsOnReadingLsr) {
    UartRig rig(UartModel::k16450);
    rig.uart.Write(IER, IER_ERBFI | IER_ELSI);
    rig.caller.SendChar(LineChar{'p', LSR_PE});
    rig.Run({"parity error",
             {R(IIR, IIR_RLS, Irq::High), R(LSR, LSR_DR | LSR_PE | LSR_THRE | LSR_TEMT),
              R(IIR, IIR_RDA, Irq::High), R(RBR, 'p', Irq::Low), R(LSR, LSR_THRE | LSR_TEMT)}});
    rig.caller.SendChar(LineChar{0, LSR_BI});
    rig.Run({"break, RBR read before LSR: the error stays until LSR is read",
             {R(IIR, IIR_RLS), R(RBR, 0x00), R(IIR, IIR_RLS, Irq::High),
              R(LSR, LSR_BI | LSR_THRE | LSR_TEMT, Irq::Low), R(IIR, kNoInt)}});
}

// Each line error, with or without FIFOs: the line status interrupt comes before the received
// data, the transmitter's and the modem status's; reading LSR shows the error once and clears
// it (and bit 7 in FIFO mode), and the character is still there to read. An overrun is made in
// loopback, where nothing is paced: the holding register is overwritten, or a full FIFO loses
// the character in the shift register.
TEST_F(UartTest, EachLineErrorComesFirstKeepsItsCharacterAndClearsOnReadingLsr) {
    constexpr uint8_t kEmpty = LSR_THRE | LSR_TEMT;
    struct Row {
        const char* what;
        bool fifo;
        std::vector<Step> make;  // before the chip's interrupts are enabled
        uint8_t lsr_errors;      // what the first LSR read shows besides DR, THRE and TEMT
        std::string held;        // the characters then read, in order
    };
    const std::string kNul(1, '\0');  // a break's character
    std::vector<Step> overrun = {W(MCR, MCR_LOOP | MCR_DTR | MCR_RTS | MCR_OUT2), W(THR, '1'),
                                 W(THR, '2'), W(MCR, MCR_DTR | MCR_RTS | MCR_OUT2)};
    std::vector<Step> fifo_overrun = {W(MCR, MCR_LOOP | MCR_DTR | MCR_RTS | MCR_OUT2)};
    for (char c : std::string("0123456789abcdefg")) fifo_overrun.push_back(W(THR, c));
    fifo_overrun.push_back(W(MCR, MCR_DTR | MCR_RTS | MCR_OUT2));
    std::vector<Step> fifo_parity_overrun = fifo_overrun;
    fifo_parity_overrun.insert(fifo_parity_overrun.begin(), SendWithErrors('p', LSR_PE));
    const Row rows[] = {
        {"overrun", false, overrun, LSR_OE, "2"},
        {"parity", false, {SendWithErrors('p', LSR_PE)}, LSR_PE, "p"},
        {"framing", false, {SendWithErrors('f', LSR_FE)}, LSR_FE, "f"},
        {"break", false, {SendWithErrors(0, LSR_BI)}, LSR_BI, kNul},
        {"overrun, FIFO", true, fifo_overrun, LSR_OE, "0123456789abcdef"},
        {"parity, FIFO", true, {SendWithErrors('p', LSR_PE)}, LSR_PE | LSR_FIFOERR, "p"},
        {"framing, FIFO", true, {SendWithErrors('f', LSR_FE)}, LSR_FE | LSR_FIFOERR, "f"},
        {"break, FIFO", true, {SendWithErrors(0, LSR_BI)}, LSR_BI | LSR_FIFOERR, kNul},
        {"parity and overrun, FIFO", true, fifo_parity_overrun, LSR_OE | LSR_PE | LSR_FIFOERR,
         "p0123456789abcde"},
    };
    for (const Row& row : rows) {
        const uint8_t fifo_bits = row.fifo ? kFifo : 0;
        Script script{row.what, {Carrier(false)}};
        if (row.fifo) script.steps.push_back(W(FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_1));
        script.steps.insert(script.steps.end(), row.make.begin(), row.make.end());
        const std::vector<Step> served = {
            W(IER, IER_MASK, Irq::High),
            R(IIR, IIR_RLS | fifo_bits),
            R(LSR, LSR_DR | row.lsr_errors | kEmpty),
            R(LSR, LSR_DR | kEmpty),
            R(IIR, IIR_RDA | fifo_bits),
        };
        script.steps.insert(script.steps.end(), served.begin(), served.end());
        for (char c : row.held) script.steps.push_back(R(RBR, static_cast<uint8_t>(c)));
        const std::vector<Step> after = {
            R(LSR, kEmpty),
            R(IIR, IIR_THRE | fifo_bits),
            R(IIR, IIR_MSI | fifo_bits),
            R(MSR, MSR_CTS | MSR_DSR | MSR_DDCD, Irq::Low),
            R(IIR, kNoInt | fifo_bits),
        };
        script.steps.insert(script.steps.end(), after.begin(), after.end());
        UartRig rig(UartModel::k16550A);
        rig.Run(script);
    }
}

// Bit 7 tells of an error character in the FIFO, and once set it stays until LSR is read and
// finds none left, even when the character itself was read first.
TEST_F(UartTest, Bit7OfLsrStaysUntilAnLsrReadFindsNoErrorLeft) {
    constexpr uint8_t kEmpty = LSR_THRE | LSR_TEMT;
    RunScripts({
        {"the error character read before LSR",
         {W(FCR, FCR_FIFO_ENABLE), Send("a"), SendWithErrors('b', LSR_PE), R(RBR, 'a'), R(RBR, 'b'),
          R(LSR, LSR_PE | LSR_FIFOERR | kEmpty), R(LSR, kEmpty)}},
        {"two error characters: the first LSR read leaves bit 7 for the second",
         {W(FCR, FCR_FIFO_ENABLE), SendWithErrors('p', LSR_PE), SendWithErrors('f', LSR_FE),
          R(LSR, LSR_DR | LSR_PE | LSR_FIFOERR | kEmpty), R(LSR, LSR_DR | LSR_FIFOERR | kEmpty),
          R(RBR, 'p'), R(LSR, LSR_DR | LSR_FE | LSR_FIFOERR | kEmpty), R(LSR, LSR_DR | kEmpty),
          R(RBR, 'f'), R(LSR, kEmpty)}},
        {"without FIFOs bit 7 is 0",
         {SendWithErrors('p', LSR_PE), R(RBR, 'p'), R(LSR, LSR_PE | kEmpty), R(LSR, kEmpty)},
         UartModel::k16450},
    });
}

TEST_F(UartTest, InFifoModeAnErrorShowsWhenItsCharacterIsNextAndBit7WhileOneWaits) {
    UartRig rig(UartModel::k16550A);
    rig.Run({"parity error behind a good character",
             {W(FCR, FCR_FIFO_ENABLE), W(IER, IER_ELSI), Send("a"), SendWithErrors('b', LSR_PE),
              Send("c"), R(LSR, LSR_DR | LSR_FIFOERR | LSR_THRE | LSR_TEMT, Irq::Low),
              R(RBR, 'a', Irq::High), R(IIR, IIR_RLS | kFifo),
              R(LSR, LSR_DR | LSR_PE | LSR_FIFOERR | LSR_THRE | LSR_TEMT, Irq::Low),
              R(LSR, LSR_DR | LSR_THRE | LSR_TEMT), R(RBR, 'b'), R(RBR, 'c'),
              R(LSR, LSR_THRE | LSR_TEMT)}});
}

TEST_F(UartTest, ThrEmptyIsClearedByIirOrThrAndRaisedAgain) {
    RunScripts({
        {"reading IIR clears it when it is the one reported",
         {W(IER, IER_ETBEI, Irq::High), R(IIR, IIR_THRE, Irq::Low), R(IIR, kNoInt)}},
        {"reading IIR does not clear it while a higher cause is reported",
         {Send("A"), W(IER, IER_ETBEI | IER_ERBFI), R(IIR, IIR_RDA), R(RBR, 'A', Irq::High),
          R(IIR, IIR_THRE, Irq::Low)}},
        {"enabling ETBEI with THR empty raises it again",
         {W(IER, IER_ETBEI), R(IIR, IIR_THRE, Irq::Low), W(IER, IER_ETBEI, Irq::Low), W(IER, 0x00),
          W(IER, IER_ETBEI, Irq::High), R(IIR, IIR_THRE, Irq::Low)}},
        {"writing THR sends at once and the holding register is empty again",
         {W(IER, IER_ETBEI), R(IIR, IIR_THRE, Irq::Low), W(THR, 'x', Irq::High),
          R(LSR, LSR_THRE | LSR_TEMT), R(IIR, IIR_THRE, Irq::Low)}},
        {"disabling ETBEI drops it",
         {W(IER, IER_ETBEI, Irq::High), W(IER, 0x00, Irq::Low), W(THR, 'y', Irq::Low),
          R(IIR, kNoInt)}},
    });
}

TEST_F(UartTest, WritingThrMakesAnEdgeEvenWhileTheLineIsHigh) {
    UartRig rig(UartModel::k16450);
    rig.uart.Write(IER, IER_ETBEI);
    ASSERT_TRUE(rig.pins.irq);
    const int edges = rig.pins.rising_edges;
    rig.uart.Write(THR, 'a');
    rig.uart.Write(THR, 'b');
    EXPECT_EQ(rig.pins.rising_edges, edges + 2);
    EXPECT_EQ(rig.caller.TakeTransmitted(), "ab");
}

TEST_F(UartTest, ModemStatusDeltasAreClearedOnRead) {
    RunScripts({
        {"carrier lost and back",
         {W(IER, IER_EDSSI), Carrier(false, Irq::High), R(IIR, IIR_MSI),
          R(MSR, MSR_DDCD | MSR_CTS | MSR_DSR, Irq::Low), R(MSR, MSR_CTS | MSR_DSR),
          Carrier(true, Irq::High), R(MSR, MSR_DDCD | MSR_DCD | MSR_CTS | MSR_DSR, Irq::Low)}},
        {"CTS",
         {Cts(false), R(MSR, MSR_DCTS | MSR_DSR | MSR_DCD), Cts(true),
          R(MSR, MSR_DCTS | MSR_CTS | MSR_DSR | MSR_DCD)}},
        {"ring: only the trailing edge",
         {Ring(true), R(MSR, MSR_RI | MSR_CTS | MSR_DSR | MSR_DCD), Ring(false),
          R(MSR, MSR_TERI | MSR_CTS | MSR_DSR | MSR_DCD), R(MSR, MSR_CTS | MSR_DSR | MSR_DCD)}},
        {"deltas gather until read",
         {Cts(false), Carrier(false), Cts(true), R(MSR, MSR_DCTS | MSR_DDCD | MSR_CTS | MSR_DSR),
          R(MSR, MSR_CTS | MSR_DSR)}},
    });
}

TEST_F(UartTest, PeekShowsTheRegistersWithoutTheReadsSideEffects) {
    UartRig rig(UartModel::k16450);
    rig.caller.SetCarrier(false);
    rig.caller.SendChar(LineChar{'p', LSR_PE});
    rig.uart.Write(IER, IER_ETBEI | IER_EDSSI);
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(rig.uart.Peek(IIR), IIR_THRE);
        EXPECT_EQ(rig.uart.Peek(LSR), LSR_DR | LSR_PE | LSR_THRE | LSR_TEMT);
        EXPECT_EQ(rig.uart.Peek(MSR), MSR_DDCD | MSR_CTS | MSR_DSR);
        EXPECT_EQ(rig.uart.Peek(RBR), 'p');
    }
    rig.Run({"the reads then clear",
             {R(IIR, IIR_THRE), R(LSR, LSR_DR | LSR_PE | LSR_THRE | LSR_TEMT),
              R(MSR, MSR_DDCD | MSR_CTS | MSR_DSR), R(RBR, 'p'), R(IIR, kNoInt, Irq::Low),
              R(LSR, LSR_THRE | LSR_TEMT)}});
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    RunScripts({
        {"OUT2 off holds the line low; the cause stays pending",
         {W(MCR, MCR_DTR | MCR_RTS), W(IER, IER_ETBEI, Irq::Low), R(IIR, IIR_THRE, Irq::Low),
          W(IER, 0x00), W(IER, IER_ETBEI, Irq::Low),
          W(MCR, MCR_DTR | MCR_RTS | MCR_OUT2, Irq::High), W(MCR, MCR_DTR | MCR_RTS, Irq::Low)}},
    });
}

// --- FIFO ------------------------------------------------------------------------------------

TEST_F(UartTest, TheReceiverFifoRaisesDataAtItsTriggerLevel) {
    struct Case {
        uint8_t fcr;
        int level;
    };
    for (const Case& c : {Case{FCR_TRIGGER_1, 1}, Case{FCR_TRIGGER_4, 4}, Case{FCR_TRIGGER_8, 8},
                          Case{FCR_TRIGGER_14, 14}}) {
        SCOPED_TRACE(testing::Message() << "trigger " << c.level);
        UartRig rig(UartModel::k16550A);
        rig.uart.Write(FCR, FCR_FIFO_ENABLE | c.fcr);
        rig.uart.Write(IER, IER_ERBFI);
        rig.caller.Send(std::string(static_cast<std::size_t>(c.level - 1), 'x'));
        EXPECT_EQ(rig.uart.Read(IIR), kNoInt | kFifo);
        EXPECT_FALSE(rig.pins.irq);
        rig.caller.Send("y");
        EXPECT_TRUE(rig.pins.irq);
        EXPECT_EQ(rig.uart.Read(IIR), IIR_RDA | kFifo);
        EXPECT_EQ(rig.uart.Read(RBR), c.level == 1 ? 'y' : 'x');
        EXPECT_FALSE(rig.pins.irq);  // below the level again
    }
}

TEST_F(UartTest, TheFifoTakesSixteenAndTheLineKeepsTheRest) {
    UartRig rig(UartModel::k16550A);
    rig.uart.Write(FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_14);
    rig.caller.Send("0123456789abcdefXYZ");
    EXPECT_EQ(rig.caller.received_waiting(), 3u);
    std::string read;
    while (rig.uart.Read(LSR) & LSR_DR) read.push_back(static_cast<char>(rig.uart.Read(RBR)));
    EXPECT_EQ(read, "0123456789abcdefXYZ");
    EXPECT_EQ(rig.uart.Read(LSR) & LSR_OE, 0);
}

TEST_F(UartTest, WithoutFifosTheChipHoldsOneCharacterAndRtsLowHoldsTheRest) {
    UartRig rig(UartModel::k16450);
    rig.caller.Send("abc");
    EXPECT_EQ(rig.caller.received_waiting(), 2u);
    rig.uart.Write(MCR, MCR_DTR | MCR_OUT2);  // RTS down: the caller is held off
    EXPECT_EQ(rig.uart.Read(RBR), 'a');
    EXPECT_EQ(rig.uart.Read(LSR) & LSR_DR, 0);
    rig.uart.Write(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(rig.uart.Read(RBR), 'b');
    EXPECT_EQ(rig.uart.Read(RBR), 'c');
    EXPECT_EQ(rig.uart.Read(RBR), 'c');  // empty: RBR keeps the last character
    EXPECT_EQ(rig.uart.Read(LSR) & LSR_DR, 0);
}

TEST_F(UartTest, CharacterTimeOutAfterFourCharacterTimes) {
    // 8N1 at 9600: a character is 10 bits, 1042 us.
    UartRig rig(UartModel::k16550A, 9600);
    rig.Run({"three characters below the trigger",
             {W(FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_8), W(IER, IER_ERBFI), Send("abc", Irq::Low),
              WaitUs(4000, Irq::Low), R(IIR, kNoInt | kFifo), WaitUs(200, Irq::High),
              R(IIR, IIR_CTI | kFifo), R(RBR, 'a', Irq::Low),
              // Reading starts the four character times again.
              WaitUs(4100, Irq::Low), WaitUs(100, Irq::High), R(RBR, 'b', Irq::Low),
              R(RBR, 'c', Irq::Low), WaitUs(10000, Irq::Low), R(IIR, kNoInt | kFifo)}});
    EXPECT_EQ(rig.pins.timeout_at_us, 0);  // nothing left to time out
}

TEST_F(UartTest, FifoResetAndSwitchingTheFifoEmptyTheReceiver) {
    UartRig rig(UartModel::k16550A);
    rig.caller.Send("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
    rig.Run({"each empties what the chip holds; the line refills it",
             {R(LSR, LSR_DR | LSR_THRE | LSR_TEMT), W(FCR, FCR_FIFO_ENABLE), R(RBR, 'b'),
              W(FCR, FCR_FIFO_ENABLE | FCR_RCVR_RESET), R(RBR, 's'), W(FCR, 0x00), R(RBR, 'J')}});
}

TEST_F(UartTest, OverrunInLoopback) {
    RunScripts({
        {"holding register overwritten",
         {W(MCR, MCR_LOOP), W(THR, '1'), W(THR, '2'), R(LSR, LSR_DR | LSR_OE | LSR_THRE | LSR_TEMT),
          R(RBR, '2'), R(LSR, LSR_THRE | LSR_TEMT)},
         UartModel::k16450},
        {"full FIFO keeps its characters",
         {W(FCR, FCR_FIFO_ENABLE),
          W(MCR, MCR_LOOP),
          W(THR, '0'),
          W(THR, '1'),
          W(THR, '2'),
          W(THR, '3'),
          W(THR, '4'),
          W(THR, '5'),
          W(THR, '6'),
          W(THR, '7'),
          W(THR, '8'),
          W(THR, '9'),
          W(THR, 'a'),
          W(THR, 'b'),
          W(THR, 'c'),
          W(THR, 'd'),
          W(THR, 'e'),
          W(THR, 'f'),
          W(THR, 'g'),
          R(LSR, LSR_DR | LSR_OE | LSR_THRE | LSR_TEMT),
          R(RBR, '0')}},
    });
}

// --- loopback --------------------------------------------------------------------------------

TEST_F(UartTest, LoopbackWiresTheModemOutputsToTheInputsAndTheTransmitterToTheReceiver) {
    UartRig rig(UartModel::k16450);
    rig.Run({"loopback",
             {W(IER, IER_ERBFI | IER_EDSSI), W(MCR, MCR_LOOP | MCR_OUT2),
              R(MSR, MSR_DCD | MSR_DCTS | MSR_DDSR, Irq::Low),
              W(MCR, MCR_LOOP | MCR_DTR | MCR_RTS | MCR_OUT1 | MCR_OUT2),
              R(MSR, MSR_DCD | MSR_RI | MSR_DSR | MSR_CTS | MSR_DCTS | MSR_DDSR),
              W(MCR, MCR_LOOP | MCR_DTR | MCR_RTS | MCR_OUT2),
              R(MSR, MSR_DCD | MSR_DSR | MSR_CTS | MSR_TERI), W(THR, 'L'),
              // The OUT2 pin is inactive in loopback, so the PC's gate keeps the line low.
              R(IIR, IIR_RDA, Irq::Low), R(RBR, 'L'),
              W(MCR, MCR_DTR | MCR_RTS | MCR_OUT2, Irq::Low), R(RBR, 'L')}});
    // The line saw nothing of it: no byte, and DTR and RTS down while in loopback.
    EXPECT_EQ(rig.caller.TakeTransmitted(), "");
    EXPECT_TRUE(rig.caller.dtr());
    rig.uart.Write(MCR, MCR_LOOP | MCR_DTR | MCR_RTS);
    EXPECT_FALSE(rig.caller.dtr());
    EXPECT_FALSE(rig.caller.rts());
}

TEST_F(UartTest, ALoopbackLineBringsBackWhatIsSent) {
    FakePins pins;
    LoopbackLine plug(4);
    Uart uart(UartModel::k16550A, 115200, &pins);
    uart.AttachLine(&plug);
    EXPECT_EQ(uart.Read(MSR), MSR_DCD | MSR_DSR | MSR_CTS);  // RTS to CTS, DTR to DSR and DCD
    uart.Write(FCR, FCR_FIFO_ENABLE);
    uart.Write(MCR, MCR_DTR | MCR_OUT2);  // RTS down: the plug keeps what comes back
    for (char c : std::string("hello")) uart.Write(THR, static_cast<uint8_t>(c));
    EXPECT_EQ(uart.Read(LSR) & LSR_DR, 0);
    EXPECT_EQ(uart.Read(MSR), MSR_DCTS | MSR_DSR | MSR_DCD);
    uart.Write(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    // It could hold four; the fifth still came back, since a line never loses a character.
    EXPECT_EQ(uart.Read(MSR) & MSR_CTS, MSR_CTS);
    std::string read;
    while (uart.Read(LSR) & LSR_DR) read.push_back(static_cast<char>(uart.Read(RBR)));
    EXPECT_EQ(read, "hello");
}

// --- the line's flow -------------------------------------------------------------------------

TEST_F(UartTest, ACallerThatCannotTakeMoreDropsCts) {
    UartRig rig(UartModel::k16450);
    rig.caller.SetSendCapacity(3);
    rig.Run({"CTS follows the caller's room",
             {W(IER, IER_EDSSI), W(THR, '1'), W(THR, '2'), R(MSR, MSR_CTS | MSR_DSR | MSR_DCD),
              W(THR, '3', Irq::High), R(MSR, MSR_DCTS | MSR_DSR | MSR_DCD, Irq::Low), W(THR, '4'),
              R(MSR, MSR_DSR | MSR_DCD)}});
    EXPECT_EQ(rig.caller.TakeTransmitted(), "1234");  // nothing lost, though CTS was down
    EXPECT_EQ(rig.uart.Read(MSR), MSR_DCTS | MSR_CTS | MSR_DSR | MSR_DCD);
}

TEST_F(UartTest, ReadingAReceivedByteCountsAsTakingInput) {
    UartRig rig(UartModel::k16450);
    rig.caller.Send("k");
    const int64_t before = ClockNowUs();
    Idle();  // nothing taken yet: the idle call sleeps to the next tick
    EXPECT_GT(ClockNowUs(), before);
    ASSERT_EQ(rig.uart.Read(RBR), 'k');
    const int64_t after_read = ClockNowUs();
    Idle();
    EXPECT_EQ(ClockNowUs(), after_read);
}

// --- identification --------------------------------------------------------------------------

// The door kit's UART driver identifies the chip in these steps: the presence tests, then the
// scratch register, then what the FIFO bits read after FIFOs on with the 14-byte trigger.
int IdentifyThroughRegisters(Uart& uart) {
    if ((uart.Read(IER) & 0xF0) != 0 || (uart.Read(IIR) & 0x30) != 0 ||
        (uart.Read(MCR) & 0xE0) != 0) {
        return 0;
    }
    const uint8_t old_ier = uart.Read(IER);
    uart.Write(IER, 0);
    if (uart.Read(IER) != 0) return 0;
    uart.Write(IER, old_ier);
    const uint8_t scratch = uart.Read(SCR);
    uart.Write(SCR, 0xF0);
    if (uart.Read(SCR) != 0xF0) return 1;
    uart.Write(SCR, scratch);
    const uint8_t kept = uart.Read(IIR);
    uart.Write(FCR, 0xC1);
    const uint8_t fifo_bits = uart.Read(IIR) & IIR_FIFO;
    if ((kept & IIR_FIFO) != IIR_FIFO) {
        uart.Write(FCR, 0x01);
        uart.Write(FCR, 0x00);
    }
    switch (fifo_bits) {
        case 0x00: return 2;
        case IIR_FIFO_UNUSABLE: return 3;
        case IIR_FIFO_ENABLED: return 4;
        default: return -1;
    }
}

TEST_F(UartTest, EachModelAnswersTheIdentification) {
    struct Case {
        UartModel model;
        int identified;  // 1 8250B, 2 8250A/16450, 3 16550, 4 16550A
        uint8_t scratch_reads;
        uint8_t iir_after_fifo_on;
    };
    for (const Case& c :
         {Case{UartModel::k8250, 1, 0xFF, kNoInt}, Case{UartModel::k8250B, 1, 0xFF, kNoInt},
          Case{UartModel::k16450, 2, 0x5A, kNoInt},
          Case{UartModel::k16550, 3, 0x5A, kNoInt | IIR_FIFO_UNUSABLE},
          Case{UartModel::k16550A, 4, 0x5A, kNoInt | IIR_FIFO_ENABLED}}) {
        SCOPED_TRACE(TraitsOf(c.model).name);
        UartRig rig(c.model);
        rig.Run({"scratch and FIFO bits",
                 {W(SCR, 0x5A), R(SCR, c.scratch_reads), W(FCR, FCR_FIFO_ENABLE),
                  R(IIR, c.iir_after_fifo_on), W(FCR, 0x00), R(IIR, kNoInt)},
                 c.model});
        EXPECT_EQ(IdentifyThroughRegisters(rig.uart), c.identified);
        EXPECT_EQ(rig.uart.Read(IIR), kNoInt);  // the FIFO that was off is off again
    }
}

TEST_F(UartTest, AFifoThatWasOnStaysOnThroughTheIdentification) {
    UartRig rig(UartModel::k16550A);
    rig.uart.Write(FCR, FCR_FIFO_ENABLE | FCR_TRIGGER_4);
    EXPECT_EQ(IdentifyThroughRegisters(rig.uart), 4);
    EXPECT_EQ(rig.uart.Read(IIR), kNoInt | kFifo);
    rig.uart.Write(IER, IER_ERBFI);
    rig.caller.Send(std::string(13, 'x'));
    EXPECT_FALSE(rig.pins.irq);  // now the 14-byte trigger
    rig.caller.Send("x");
    EXPECT_TRUE(rig.pins.irq);
}

TEST(UartModels, ParseTheSettingNames) {
    struct Case {
        const char* text;
        bool ok;
        UartModel model;
    };
    for (const Case& c :
         {Case{"8250", true, UartModel::k8250}, Case{"8250b", true, UartModel::k8250B},
          Case{"16450", true, UartModel::k16450}, Case{"16550", true, UartModel::k16550},
          Case{"16550A", true, UartModel::k16550A}, Case{"16550AF", false, UartModel::k8250},
          Case{"", false, UartModel::k8250}}) {
        UartModel model = UartModel::k8250;
        EXPECT_EQ(ParseUartModel(c.text, &model), c.ok) << c.text;
        EXPECT_EQ(model, c.model) << c.text;
    }
}

TEST(LineSettings, CharacterTimeAndFraming) {
    struct Case {
        uint16_t divisor;
        uint8_t framing;
        uint32_t bps;
        int64_t character_us;
    };
    for (const Case& c :
         {Case{1, LCR_8N1, 115200, 87}, Case{12, LCR_8N1, 9600, 1042},
          Case{0x180, LCR_WLS_7 | LCR_PEN | LCR_STB, 300, 36667},
          Case{0x417, LCR_WLS_5 | LCR_STB, 110, 68165}, Case{0, LCR_8N1, 1, 5688889}}) {
        LineSettings settings{c.divisor, c.framing};
        EXPECT_EQ(settings.bps(), c.bps) << c.divisor;
        EXPECT_EQ(settings.CharacterTimeUs(), c.character_us) << c.divisor;
    }
}

// --- the transmitter's interrupt in FIFO mode -------------------------------------------------

TEST_F(UartTest, InFifoModeALoneCharactersInterruptWaitsForTheEndOfTheInstruction) {
    struct Row {
        const char* what;
        UartModel model;
        std::string sent;
        bool high_at_once;
        int edges;
    };
    const Row rows[] = {
        {"a lone character to the FIFO", UartModel::k16550A, "a", false, 1},
        {"a string to the FIFO", UartModel::k16550A, "abc", true, 1},
        {"a string without FIFOs is a write each", UartModel::k16450, "abc", true, 3},
        {"the 16550 holds one character: no delay", UartModel::k16550, "a", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UartRig rig(row.model);
        rig.uart.Write(FCR, FCR_FIFO_ENABLE);
        rig.uart.Write(IER, IER_ETBEI);
        ASSERT_EQ(rig.uart.Read(IIR) & (IIR_ID | IIR_NO_INT), IIR_THRE);
        ASSERT_FALSE(rig.pins.irq);
        const int edges = rig.pins.rising_edges;
        rig.uart.WriteString(THR, reinterpret_cast<const uint8_t*>(row.sent.data()),
                             row.sent.size());
        // The line has the characters at once either way, and the FIFO is empty again.
        EXPECT_EQ(rig.caller.TakeTransmitted(), row.sent);
        EXPECT_EQ(rig.uart.Peek(LSR), LSR_THRE | LSR_TEMT);
        EXPECT_EQ(rig.pins.irq, row.high_at_once);
        InstructionBoundary();
        EXPECT_TRUE(rig.pins.irq);
        EXPECT_EQ(rig.pins.rising_edges - edges, row.edges);
        EXPECT_EQ(rig.uart.Read(IIR) & (IIR_ID | IIR_NO_INT), IIR_THRE);
    }
}

TEST_F(UartTest, ChangingFcr0OrEnablingTheInterruptEndsTheDelayAtOnce) {
    RunScripts({
        {"FCR0 cleared",
         {W(FCR, FCR_FIFO_ENABLE), W(IER, IER_ETBEI, Irq::High), R(IIR, kFifo | IIR_THRE, Irq::Low),
          W(THR, 'a', Irq::Low), W(FCR, 0x00, Irq::High), R(IIR, IIR_THRE, Irq::Low)}},
        {"ETBEI enabled again",
         {W(FCR, FCR_FIFO_ENABLE), W(IER, IER_ETBEI, Irq::High), R(IIR, kFifo | IIR_THRE, Irq::Low),
          W(THR, 'b', Irq::Low), W(IER, 0x00, Irq::Low), W(IER, IER_ETBEI, Irq::High),
          R(IIR, kFifo | IIR_THRE, Irq::Low)}},
    });
    // Nothing is left for the boundary after: the interrupt came once.
    UartRig rig(UartModel::k16550A);
    rig.Run({"then a boundary",
             {W(FCR, FCR_FIFO_ENABLE), W(IER, IER_ETBEI), R(IIR, kFifo | IIR_THRE), W(THR, 'c'),
              W(IER, 0x00), W(IER, IER_ETBEI, Irq::High), R(IIR, kFifo | IIR_THRE, Irq::Low)}});
    InstructionBoundary();
    EXPECT_FALSE(rig.pins.irq);
}

// The transmitter's interrupt coming up, at once or at the end of the instruction, stays behind
// the receiver's, shows when that is taken, and shows nothing once its enable is gone.
TEST_F(UartTest, TheTransmittersInterruptComingUpKeepsToItsPlace) {
    struct Row {
        const char* what;
        bool received;  // a character waits, its interrupt shown
        std::string sent;
        uint8_t ier_after_write;
        uint8_t iir_after_boundary;
        uint8_t iir_after_rbr;  // where a character waited
    };
    constexpr uint8_t kBoth = IER_ETBEI | IER_ERBFI;
    const Row rows[] = {
        {"a string under received data", true, "ab", kBoth, IIR_RDA, IIR_THRE},
        {"a lone character under received data", true, "a", kBoth, IIR_RDA, IIR_THRE},
        {"under received data, ETBEI off before its time", true, "a", IER_ERBFI, IIR_RDA,
         IIR_NO_INT},
        {"a lone character, ETBEI off before its time", false, "a", IER_ERBFI, IIR_NO_INT, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UartRig rig(UartModel::k16550A);
        rig.Run({"the empty FIFO's interrupt taken",
                 {W(FCR, FCR_FIFO_ENABLE), W(IER, kBoth), R(IIR, kFifo | IIR_THRE, Irq::Low)}});
        if (row.received) {
            rig.Run({"a character in", {Send("A", Irq::High), R(IIR, kFifo | IIR_RDA)}});
        }
        rig.uart.WriteString(THR, reinterpret_cast<const uint8_t*>(row.sent.data()),
                             row.sent.size());
        if (row.ier_after_write != kBoth) rig.uart.Write(IER, row.ier_after_write);
        InstructionBoundary();
        EXPECT_EQ(rig.uart.Peek(IIR) & (IIR_ID | IIR_NO_INT), row.iir_after_boundary);
        EXPECT_EQ(rig.pins.irq, row.iir_after_boundary != IIR_NO_INT);
        if (!row.received) continue;
        EXPECT_EQ(rig.uart.Read(RBR), 'A');
        EXPECT_EQ(rig.uart.Peek(IIR) & (IIR_ID | IIR_NO_INT), row.iir_after_rbr);
        EXPECT_EQ(rig.pins.irq, row.iir_after_rbr != IIR_NO_INT);
    }
}

}  // namespace
